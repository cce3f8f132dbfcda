/*
 * Builds the Dutch help page as a list of parts, each with a title, table rows and free labels,
 * and offers tools to collect and align its texts. build assembles the parts in display order,
 * taking the tier rows from tier_rows, and page keeps the result for the rest of the run.
 * source_texts walks that same page, so a new part shows up there without further work.
 * line_up_boxes stands apart: it decodes a text to code points, widens the lines of each drawn box
 * to one width and encodes it again.
 */
#include "appcore/help_content.h"

#include <algorithm>
#include <set>

#include "common/numbers.h"

namespace appcore::help {

namespace {

// Computes the ten trailing-stop rows from the tier number, so the percentages and dollar amounts
// cannot drift apart within the table. The same range, 50% down to 5%, is also written out as
// fixed text in the trailing and strategy parts; a change of step has to be made there as well.
std::vector<Row> tier_rows() {
  static const char* const remarks[] = {
      "ruim. Grote bewegingen krijgen alle ruimte.", "nog ruim.", "ruim genoeg voor een doorlopende daling.",
      "gemiddeld.", "gemiddeld, de winst wordt serieus.", "strakker.", "strak.", "heel strak.",
      "zeer strak: bijna alles wordt vastgehouden.", "strakst: vrijwel direct sluiten bij een terugval."};
  std::vector<Row> rows;
  // The remarks are indexed with k - 1, so the loop bound and the number of remarks have to stay
  // equal. An eleventh tier would also bring the trail below to 0%.
  for (int k = 1; k <= 10; ++k) {
    // The tiers below 10 get a second space after the colon to make up for the missing digit: "T9:
    // +900%" is as long as "T10: +1000%" less the extra zero.
    const std::string name = "T" + std::to_string(k) + (k < 10 ? ":  +" : ": +") + std::to_string(100 * k) +
                             "% winst op margin";
    // Tier 1 gives 55 - 5 = 50% trail and tier 10 gives 55 - 50 = 5%. The dollar example is the
    // margin times the tier number, as each tier stands for 100% profit on margin: 1.37 for T1,
    // 4.11 for T3, 13.70 for T10.
    rows.push_back({name, std::to_string(55 - 5 * k) + "% trail — " + remarks[k - 1],
                    "Bij $1.37 margin: actief vanaf +$" + common::fixed(1.37 * k, 2) + " winst"});
  }
  return rows;
}

// The order of the push_back calls is the order of the page. A row holds setting, explanation and
// example; a label holds a text and a style. A part may leave either list empty. The figures in
// the texts are literals, not read from any settings, so a changed default has to be edited here
// by hand.
std::vector<Part> build() {
  std::vector<Part> p;
  // The margin example is 0.5% of $598 = $2.99. It uses a different percentage than the default
  // named beside it.
  p.push_back({"TRADE INSTELLINGEN",
               {{"Leverage (x)", "Hoe sterk de positie wordt uitvergroot. 20x = $1 margin stuurt $20 positie aan.",
                 "Standaard: 20x"},
                {"Margin % van balance",
                 "Welk percentage van je balance als margin per trade. 0.5% van $598 = $2.99 margin.",
                 "Standaard: 0.1%"},
                {"Min. 24h stijging (%)",
                 "Bot opent alleen shorts op coins die minimaal dit % gestegen zijn in 24u.", "Standaard: 80%"},
                {"Max gelijktijdige trades", "Maximaal aantal open posities tegelijk.", "Standaard: 10"}},
               {}});
  // The trigger example multiplies out as 10 × $3 = $30 per step, hence -$30, -$60 and -$90. The
  // defaults of this part come back in the risk-management text at the end of the page.
  p.push_back({"DCA INSTELLINGEN",
               {{"Max bijkopen", "Hoe vaak de bot maximaal bijkoopt als de trade in de min staat.", "Standaard: 10x"},
                {"DCA trigger (x margin)",
                 "Na hoeveel keer de margin aan verlies de bot bijkoopt. Bij 10 en $3 margin: bijkopen op -$30, -$60, "
                 "-$90 etc.",
                 "Standaard: 10"}},
               {}});
  // These rows go in a separate vector because generated rows have to land between fixed ones:
  // first the explanation, then the tiers, then the two protection rules. The example follows peak
  // × (1 - trail): $5.00 × 0.5 = $2.50, and after a new peak $8.00 × 0.5 = $4.00.
  std::vector<Row> trailing = {
      {"Wat is een trailing stop?",
       "De stop volgt de hoogste winst die de trade bereikte en sluit pas als de winst een vast percentage van die piek "
       "terugvalt. Nooit op een vaste prijs.",
       "Dynamisch, nooit statisch"},
      {"Hoe werkt het in de praktijk?",
       "Piekwinst $5.00 met de T1-trail van 50%: sluiten bij $2.50. Nieuwe piek $8.00: het sluitniveau schuift naar "
       "$4.00. Het niveau gaat alleen omhoog met de winst mee.",
       "Piek × (1 - trail%) = sluitniveau"},
      {"Dynamische 10 tiers — standaard instellingen",
       "De trail wordt per tier 5% strakker: ruim bij de lage tiers (50%) zodat grote bewegingen kunnen groeien, strak "
       "bij de hoge tiers (5%). De tiers rusten op een analyse van 125 trades waarin 80% van de winst uit 4.8% van de "
       "trades kwam: te vroeg sluiten is het grootste risico.",
       "Stap van 5% per tier"}};
  // Has to run before the two push_backs below, or the tiers would end up under the protection
  // rules.
  for (auto& r : tier_rows()) trailing.push_back(r);
  trailing.push_back(
      {"Slippage bescherming",
       "De bot sluit alleen als total_pnl boven 20% van de totale basket-margin ligt, zodat een plotselinge beweging "
       "tijdens het uitvoeren een winnende beslissing niet in verlies omzet. Minimale winst = total_margin × 0.20.",
       "Schaalt automatisch mee met DCA's"});
  trailing.push_back({"Break-even stop (toggle)",
                      "AAN: sluit nooit met verlies als trailing ooit actief was. UIT (standaard): trailing reset bij "
                      "negatief PNL en wacht op nieuwe piek.",
                      "Standaard: UIT"});
  p.push_back({"TRAILING STOP — EXIT STRATEGIE", trailing, {}});
  // The two amounts build on each other: half of $598 is the $299 buffer, the other $299 is the
  // trading part, and a 50% cap on that gives $149.50. Changing the balance in one row means
  // recalculating the other.
  p.push_back({"RISICO EN VEILIGHEID",
               {{"Buffer % (vangnet)",
                 "Dit deel van je balance wordt nooit gebruikt voor trades of DCA en dient als vangnet tegen "
                 "liquidatie bij cross margin. Bij 50% en $598 balance blijft $299 altijd onaangeroerd.",
                 "Standaard: 50%"},
                {"Trading cap % (van trading deel)",
                 "Max % van het TRADING deel dat in margin mag. Bij 50% buffer, 50% cap en $598 balance: max $149.50 "
                 "in margin.",
                 "Standaard: 50%"},
                {"Max funding rate (%)",
                 "Blokkeer trades als funding rate negatiever is dan dit. Positieve funding is gunstig voor shorts.",
                 "Standaard: 0.10%"},
                {"Delisting bescherming", "Sluit automatisch posities als een coin gedelisted wordt.",
                 "Standaard: Aan"}},
               {}});
  // A part without rows: the whole explanation is one label, whose line feeds and indents draw the
  // tree. $1000 splits into 500 and 500, and the trading half into 250 and 250. The branches start
  // with other characters than a box's top-left corner, so line_up_boxes leaves this text as it
  // is.
  p.push_back({"HOE WERKT DE BALANCE VERDELING?",
               {},
               {{"Je balance wordt automatisch in lagen verdeeld:\n\n"
                 "Totale balance: $1000\n"
                 "├── Buffer 50%: $500  (onaantastbaar, vangnet bij cross margin)\n"
                 "└── Trading deel 50%: $500\n"
                 "    ├── Max in margin (cap 50%): $250  (hiermee opent de bot trades)\n"
                 "    └── Reserve voor DCA: $250\n\n"
                 "Margin per trade 0.5% van de balance = $5.00 bij $1000.\n"
                 "Bij 20x leverage stuurt $5.00 margin een positie van $100.00 aan.\n"
                 "De buffer beschermt de bot tegen overexposure, niet tegen liquidatie door de exchange.\n"
                 "Een kleine margin per trade houdt de liquidatieprijs ver weg.",
                 LabelStyle::balance}}});
  // The seven maxima add up to 107, which is why the total is capped at 100. Example with buffer
  // 50%, margin 0.1%, max_dca 10, dca_multiplier 10, leverage 20, 10 trades and an 80% threshold:
  // n = 50 ÷ (0.1 × 11 × 2) = 22.7 gives 2, margin 1, leverage 4, grid 5 over distance 5 = 1.0
  // gives 3, depth 8, trades 5, threshold 0. That is 23 points, "Gematigd". The 44% in the last
  // label is 1.0% × 11 = 11% of the balance against a trading cap of 25%.
  p.push_back(
      {"HOE WERKT DE RISICOSCORE? (Inzicht-tabblad)",
       {},
       {{"De score van 0 tot 100 op het Inzicht-tabblad komt uit zeven factoren die samen laten zien hoeveel risico je "
         "instellingen dragen. De zwaarste factor, buffer-overleving, combineert meerdere instellingen omdat daar het "
         "echte margin-call-risico ontstaat. Zo geeft een score als 55 zelf al de juiste ernst weer, nog voor je het "
         "label ernaast leest.",
         LabelStyle::intro},
        {"┌─ 1. BUFFER-OVERLEVING ─────────────────── max 42 pt ─┐\n"
         "│ Hoeveel volledig bijgekochte trades (×2) de buffer draagt │\n"
         "│ n = buffer% ÷ (margin% × (max_dca + 1) × 2)              │\n"
         "│ < 2: 42  · < 4: 34  · < 8: 18  · < 15: 8  · anders 2     │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 2. MARGIN PER TRADE ──────────────────── max 20 pt ─┐\n"
         "│ ≥ 1.0%: 20  · ≥ 0.5%: 12  · ≥ 0.2%: 4  · ≥ 0.1%: 1  · anders 0 │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 3. LEVERAGE ──────────────────────────── max 12 pt ─┐\n"
         "│ Afstand tot liquidatie = 100 ÷ leverage (%)              │\n"
         "│ ≥ 50x: 12  · ≥ 30x: 8  · ≥ 15x: 4  · anders 1            │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 4. DCA-GRID ──────────────────────────── max 10 pt ─┐\n"
         "│ grid = max_dca × dca_multiplier ÷ leverage               │\n"
         "│ verhouding = grid ÷ afstand tot liquidatie               │\n"
         "│ < 0.5: 10  · < 1.0: 6  · < 2.0: 3  · anders 1            │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 5. DCA-DIEPTE ────────────────────────── max 8 pt ──┐\n"
         "│ max_dca ≥ 8: 8  · ≥ 5: 5  · ≥ 3: 2  · anders 1           │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 6. OPEN TRADES ───────────────────────── max 8 pt ──┐\n"
         "│ max_trades ≥ 15: 8  · ≥ 8: 5  · ≥ 4: 2  · anders 1       │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "┌─ 7. INSTAPDREMPEL ─────────────────────── max 7 pt ──┐\n"
         "│ min. 24h stijging < 20%: 7  · < 40%: 4  · < 70%: 1  · anders 0 │\n"
         "└──────────────────────────────────────────────────────────┘\n"
         "Totaalscore = som van de zeven factoren, begrensd op 0 tot 100.\n"
         "0-20 Laag risico  ·  21-40 Gematigd  ·  41-65 Hoog risico  ·  66-100 Zeer hoog risico",
         LabelStyle::formula},
        {"Waarom combinaties en geen losse instellingen optellen? Een margin van 1.0% met max_dca 2 is veilig, maar met "
         "max_dca 10 kan één trade 44% van de hele tradingcapaciteit opeisen. Dezelfde instelling, een heel ander "
         "risico.",
         LabelStyle::why}}});
  // Holds two different ratios. n_kritiek divides the buffer by the trading cap: 50% ÷ (50% × 50%)
  // = 2.0. The score's n divides it by the doubled margin of one fully averaged trade: at 0.5%
  // margin and max_dca 10 that is 50 ÷ 11 = 4.5, good for 18 points. The point thresholds repeat
  // those of box 1 in the part above, so both texts have to change together.
  p.push_back(
      {"FACTOR 1 IN DETAIL: BUFFER-OVERLEVING (cross margin)",
       {},
       {{"Buffer-overleving is de zwaarste factor van de risicoscore (max 42 punten), omdat dit het scenario is dat\n"
         "echt in een margin call kan eindigen.\n\n"
         "Exposure cap en buffer zijn boekhoudregels van de bot; de exchange dwingt ze niet af. Bij cross margin\n"
         "(MEXC werkt met cross margin) komt het zwevende verlies van een positie uit de hele account-equity,\n"
         "dus ook uit wat de bot zijn buffer noemt.\n\n"
         "  trading_cap% = (1 - buffer%) × exposure_cap%    (de meeste margin die mag worden toegewezen)\n"
         "  n_kritiek    = buffer% ÷ trading_cap%           (de buffer is op bij N keer de cap aan zwevend verlies)\n\n"
         "Voorbeeld: buffer 50% en exposure cap 50% geven trading_cap% = 25% en n_kritiek = 2.0x. Als alle open\n"
         "posities samen gemiddeld twee keer hun toegewezen margin aan zwevend verlies bereiken, voor take-profit of\n"
         "liquidatie, is de buffer op, hoewel de bot zelf nooit meer dan zijn cap gebruikte.\n\n"
         "Dit is geen theorie: op één positie is een factor 5,5x tussen toegewezen margin en werkelijk zwevend\n"
         "verlies gezien.\n\n"
         "Score van factor 1: n = buffer% ÷ (margin% × (max_dca + 1) × 2);\n"
         "  n < 2: 42 pt  ·  n < 4: 34 pt  ·  n < 8: 18 pt  ·  n < 15: 8 pt  ·  anders 2 pt.\n"
         "Een hogere buffer, of een lagere margin per trade of minder DCA-stappen, geeft hier ruimte.",
         LabelStyle::stress}}});
  // The steps are in working order: a Telegram bot cannot write to a user who has not started it
  // first, so /start comes before the chat ID and the test message.
  p.push_back(
      {"TELEGRAM NOTIFICATIES",
       {{"Stap 1 — Start de bot",
         "Zoek @Brindeck_Halvo_Live_bot in Telegram en stuur /start. Dit is verplicht — anders kan de bot geen "
         "berichten naar jou sturen!",
         "Eenmalig nodig"},
        {"Stap 2 — Zoek je Chat ID",
         "Zoek in Telegram een openbare bot die je numerieke chat-ID meldt, stuur hem /start en neem het getal dat hij "
         "antwoordt als je persoonlijke Chat ID.",
         "Alleen het getal, geen @ of naam"},
        {"Stap 3 — Vul Chat ID in", "Vul het getal in bij Onderhoud → Telegram → Jouw Chat ID. Klik Opslaan.",
         "Bijv: 123456789"},
        {"Testbericht",
         "Vink Telegram in, vul je Chat ID in, klik Testbericht sturen. Ontvang je een bericht? Dan werkt het.",
         "HTTP 400 = Chat ID fout"},
        {"Notificaties selecteren",
         "Kies welke events je wilt ontvangen: start, trade open/close, DCA, liquidatie, fout.",
         "Elk apart aan/uitzetten"}},
       {}});
  p.push_back({"VOLUME FILTER",
               {{"Min. 24h volume", "Filtert coins met te weinig handelsvolume. 0 = uitgeschakeld.",
                 "Aanbevolen: 500.000 USDT"},
                {"Waarom?",
                 "Coins met weinig volume zijn makkelijk te manipuleren. Met $500k+ is er echte marktdeelname.",
                 "Beschermt tegen kleine pump & dump coins"}},
               {}});
  p.push_back({"BLACKLIST",
               {{"🚫 knop in Scanner",
                 "Klik op 🚫 naast een coin in de Scanner tab om hem permanent te blacklisten.",
                 "Bot opent nooit meer een trade op deze coin"},
                {"blacklist.json", "De blacklist staat in het bestand blacklist.json in de datamap.",
                 "Handmatig aanpassen mogelijk"}},
               {}});
  // Two separate intervals: the first row is about looking for new trades, the second about
  // checking the open ones. Both are given in seconds.
  p.push_back({"TIMING",
               {{"Scan interval (sec)", "Hoe vaak de bot de markt scant voor nieuwe trades.", "Standaard: 30 sec"},
                {"Monitor interval (sec)", "Hoe vaak de bot open posities controleert op PNL en DCA triggers.",
                 "Standaard: 15 sec"}},
               {}});
  p.push_back(
      {"BEDIENING",
       {{"Start Bot", "Start de bot. Scant direct en opent trades bij kandidaten.", "Bot blijft draaien tot je Stop drukt"},
        {"Stop Bot", "Stopt scannen. Open posities blijven open en worden nog gemonitord.",
         "Posities worden NIET automatisch gesloten"},
        {"⏸ Pauze / ▶ Resume", "Pauzeert nieuwe trades maar monitoring van open posities loopt door.",
         "Status toont 'Gepauzeerd' in geel"},
        {"Auto Trade AAN/UIT", "AAN = automatisch openen. UIT = popup per trade.", "UIT = handmatige controle"},
        {"🚨 Force Close All",
         "Sluit alle open posities in één keer tegen marktprijs, ook als ze in verlies staan. Vraagt één keer "
         "bevestiging (Ja/Nee, Nee staat voorgeselecteerd).",
         "Niet ongedaan te maken"},
        {"Open Trade (Scanner)", "Opent trade ook als coin onder drempel zit. Vraagt altijd bevestiging.",
         "Handmatig ingrijpen"},
        {"✕ Sluiten (Dashboard)", "Sluit positie direct tegen marktprijs. Vraagt bevestiging.",
         "Sluit volledige positie incl. DCA"}},
       {}});
  // The examples hang together: $590 free plus $0.59 in use is $590.59 equity, and $0.59 of the
  // $147 cap is 0.4%. The split row follows the same two halvings as the balance part above, 295
  // and 295 and then 147.
  p.push_back(
      {"DASHBOARD UITLEG",
       {{"Vrije Margin",
         "Het beschikbare geld op de exchange, gecorrigeerd voor ongerealiseerde PNL. Dit bedrag gebruikt de bot voor "
         "elke handelsbeslissing (margin, cap, ruimte voor DCA).",
         "$590.76"},
        {"Wallet Balance",
         "Het vaste, verrekende saldo op de exchange zonder ongerealiseerde PNL. Alleen ter informatie.", "$986.89"},
        {"Equity", "Vrije Margin + margin in gebruik. Geeft de werkelijke totale waarde van je account.",
         "Vrije Margin $590 + Margin $0.59 = $590.59"},
        {"Verschil Vrije Margin vs Equity", "Het verschil is de margin die vastgezet zit in open posities.",
         "Equity - Vrije Margin = Margin in gebruik"},
        {"Margin gebruikt", "Hoeveel margin nu in open trades zit / maximaal toegestaan.", "$0.59 / $147 = 0.4% van cap"},
        {"Verdeling Vrije Margin",
         "Hoe de vrije margin verdeeld is: buf (buffer, onaantastbaar), trade (trading deel) en cap (maximaal in "
         "margin).",
         "buf $295 | trade $295 | cap $147"},
        {"Unrealized PNL", "Winst/verlies van open posities die nog niet gesloten zijn.", "Groen = positief, rood = verlies"}},
       {}});
  p.push_back(
      {"OPEN POSITIES KOLOMMEN",
       {{"Entry", "Prijs waarop de short geopend is.", "Eerste entry prijs"},
        {"VWAP (BE%)",
         "De volumegewogen gemiddelde entry na DCA-stappen. BE% is hoeveel de prijs nog moet stijgen tot break-even.",
         "Negatief BE% = prijs zit al onder entry"},
        {"Liq.Prijs", "Prijs waarbij de exchange je positie liquideert. Afstand % toont hoe ver weg dit is.",
         ">20% afstand = veilig"},
        {"TP Level", "Trailing stop status. Toont in welke tier de bot zit en het trail%.",
         "T0 = nog niet actief, T2/7 = tier 2 actief"},
        {"DCA kolom", "Toont hoeveel DCA-stappen de positie genomen heeft van het maximum, als tekst in de kolom.",
         "Hover = exacte triggers"},
        {"TP kolom", "Toont de actieve take-profit tier, of de winst waarbij de trailing stop activeert.",
         "Hover = activatiepunt per tier"}},
       {}});
  // Worked figures behind the examples: 373 ÷ 590 = 63%, 5 ÷ 11 = 45.5%, and half a day of
  // drawdown is 12 hours.
  p.push_back(
      {"📊 STATS TABBLAD",
       {{"PNL (USDT)", "Totale winst of verlies over de periode.", "Groen = winst, rood = verlies"},
        {"% Balance",
         "PNL als percentage van de startbalans van de periode: bij jaar en totaal het startkapitaal dat je invulde, "
         "anders afgeleid uit de geschiedenis.",
         "Bij $373 winst op $590 startbalans = +63%"},
        {"Winrate %", "Percentage trades met positieve PNL. Groen bij >= 50%.", "5 van 11 trades winst = 45.5%"},
        {"Profit Factor", "Totale winst / totale verlies. >1 = winstgevend. 16 = voor elke $1 verlies $16 winst.",
         ">1 is goed, >3 is uitstekend"},
        {"Max Drawdown", "Grootste aaneengesloten daling van equity piek naar dieptepunt.", "Lager is beter"},
        {"Sharpe Ratio", "Rendement per eenheid risico. Houdt rekening met volatiliteit van je trades.",
         "≥1 goed, ≥2 uitstekend, <0 slecht"},
        {"Expectancy", "Gemiddeld verwacht rendement per trade in dollars. Positief = winstgevend systeem.",
         "+$0.50 = elke trade gemiddeld $0.50 winst"},
        {"DD Streak", "Langste aaneengesloten reeks verliezende trades. Geel bij 3 of meer.", "Lager is beter"},
        {"DD Dagen", "Hoe lang (in dagen) de bot in de grootste drawdown zat voor herstel. Rood bij >7 dagen.",
         "0.5d = 12 uur in drawdown"},
        {"Equity Curve", "Grafiek van je balance over tijd. Groene lijn = groei, rode zones = drawdown periodes.",
         "Rechtsboven = huidige balance"},
        {"Dagelijkse PNL", "Balkgrafiek met winst/verlies per dag. Groen = winstdag, rood = verliesdag.",
         "Onderaan in de Stats tab"}},
       {}});
  p.push_back(
      {"🔧 ONDERHOUD TAB",
       {{"Auto backup",
         "Automatische backups bij elke opening en sluiting van een trade, elke DCA-stap, elke stop van de bot en elke "
         "keer dat het programma sluit.",
         "Per dag bewaard in _auto_backup/, 3 dagen lang"},
        {"🛡 Updates blokkeren",
         "Alleen in de Windows-versie: stopt de Windows Update service zodat updates niet meer automatisch worden "
         "gedownload. Op Linux ontbreekt deze knop.",
         "Gebruik 'Herstellen' om updates weer aan te zetten"},
        {"🔒 Herstart blokkeren",
         "Alleen in de Windows-versie: voorkomt dat Windows automatisch herstart na updates. Op Linux ontbreekt deze "
         "knop.",
         "Registry sleutel NoAutoRebootWithLoggedOnUsers"},
        {"🐛 Debug log", "Toont alle ruwe log regels van de bot. Handig bij problemen oplossen.",
         "Klik 'Open log map' voor dagelijkse logbestanden"}},
       {}});
  p.push_back(
      {"STRATEGIE UITLEG",
       {{"Waarom shorten na een pump?",
         "Coins die 50-80%+ stijgen reverteren vaak. Bot short de top in verwachting van terugval.",
         "Mean reversion strategie"},
        {"Hoe werkt DCA bij shorts?",
         "Als short in de min staat koopt bot bij op vaste levels. Verlaagt gemiddelde entry zodat kleinere reversal al "
         "winstgevend is.",
         "Vaste grid - gelijke afstanden"},
        {"Hoe werkt de trailing stop?",
         "De stop activeert bij het ingestelde winstpercentage op margin en heeft 10 tiers, elk strakker naarmate de "
         "winst groeit.",
         "T1: 50% trail → T10: 5% trail"},
        {"Wanneer sluit de bot NIET?",
         "De trailing stop sluit alleen met winst: de totale PNL moet boven 20% van de margin liggen. Met verlies "
         "sluiten alleen safe mode niveau 2, een handmatige sluiting en Force Close All.",
         "Trailing stop: totaal PNL moet > 0 zijn"},
        {"Buffer systeem",
         "50% van je balance is ALTIJD gereserveerd. De exchange gebruikt dit als onderpand bij cross margin. De bot "
         "raakt het nooit aan.",
         "$1000 balance = $500 buffer + $500 trading"},
        {"Equity vs Vrije Margin",
         "Equity = Vrije Margin + margin in gebruik. Het verschil toont hoeveel waarde vastzit in open posities.",
         "Equity - Vrije Margin = Margin in gebruik"}},
       {}});
  // One label with empty lines between its paragraphs instead of rows. It names the max_dca
  // default again, so it has to follow the DCA part.
  p.push_back(
      {"RISICOBEHEER & BESCHERMING",
       {},
       {{"De bot heeft geen traditionele stop loss, maar meerdere lagen bescherming die samenwerken.\n\n"
         "Buffer: een vast deel van je balance is gereserveerd en wordt nooit voor trades gebruikt.\n\n"
         "Exposure cap: begrenst hoeveel van het tradingkapitaal tegelijk in open posities mag zitten.\n\n"
         "Max DCA: de bot koopt per positie hoogstens het ingestelde aantal keren bij (max_dca, standaard 10); daarna "
         "gaat er geen nieuw kapitaal meer in die trade.\n\n"
         "Funding-rate filter: de bot opent geen trade als de funding rate extreem negatief is.\n\n"
         "DCA in plaats van stop loss: gecontroleerd bijkopen verlaagt de gemiddelde entry, zodat een kleinere "
         "omkeer al genoeg is om met winst te sluiten.",
         LabelStyle::plain}}});
  return p;
}

}  // namespace

std::string heading() { return "Uitleg van alle instellingen"; }

std::string subheading() {
  return "Alle instellingen zijn DIRECT actief na opslaan - geen herstart nodig.\n"
         "Bestaande trades lopen door op hun originele parameters.";
}

// The page is built at the first call and then shared. Initialisation of a local static is
// thread-safe, and the reference stays valid until the program ends, so callers may hold on to it
// without copying.
const std::vector<Part>& page() {
  static const std::vector<Part> p = build();
  return p;
}

// Lists the texts in page order, each once. Several recur, such as "Standaard: 50%" in two rows of
// the risk part, and are kept at their first place.
std::vector<std::string> source_texts() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The set answers whether a text was seen before, while the vector keeps the order; the set
  // alone would return them sorted.
  auto add = [&](const std::string& s) {
    if (seen.insert(s).second) out.push_back(s);
  };
  add(heading());
  add(subheading());
  for (const auto& part : page()) {
    add(part.title);
    for (const auto& r : part.rows) {
      add(r.setting);
      add(r.explanation);
      add(r.example);
    }
    for (const auto& l : part.labels) add(l.text);
  }
  return out;
}

namespace {

// Code points of a UTF-8 text.
std::u32string decode(const std::string& s) {
  // Working in code points makes size() count characters instead of bytes: a box line mixes
  // one-byte letters with three-byte bars and dashes. The input is expected to be valid UTF-8, as
  // nothing is checked here.
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length of the sequence: below 0x80 one byte, below 0xE0 two, below
    // 0xF0 three, otherwise four.
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask strips the length bits from the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 94 8C this leaves 2, and adding six bits from each following byte gives
    // U+250C. The loop's bound check keeps a sequence cut off at the end from reading past the
    // text.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The reverse of decode: six bits go in each continuation byte and the rest in the lead byte.
// U+00D7 becomes C3 97, U+2500 becomes E2 94 80 and U+1F6AB becomes F0 9F 9A AB.
std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The characters a box is recognised by. Only the first character of a line is compared with the
// corners and the side bar, so a box has to start at the left margin.
constexpr char32_t kTopLeft = U'\u250C', kSide = U'\u2502', kBottomLeft = U'\u2514', kDash = U'\u2500';

// Widens a box line to `width`: a top or bottom edge in its longest run of dashes, a side
// line with spaces before its closing bar.
void widen(std::u32string& line, std::size_t width) {
  // Lines that are wide enough stay untouched. The length check keeps a lone bar from being padded
  // in front, as the insert below goes before the last character.
  if (line.size() >= width || line.size() < 2) return;
  const std::size_t add = width - line.size();
  if (line.front() == kSide) {
    line.insert(line.size() - 1, add, U' ');
    return;
  }
  // Starts just before the closing corner, which is where the dashes go when the edge has none of
  // its own.
  std::size_t best = line.size() - 1, best_len = 0;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t j = i;
    while (j < line.size() && line[j] == kDash) ++j;
    // The strict comparison keeps the first of equally long runs. In an edge with a title on the
    // left and points on the right, the long run lies between them, so both stay near their
    // corners.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    // Jumps past a run just measured, or one character on when there was none; without the +1 the
    // loop would stand still on the first non-dash.
    i = j == i ? i + 1 : j;
  }
  line.insert(best, add, kDash);
}

}  // namespace

// Evens out each closed box in a text and returns all other lines unchanged. Widths are counted in
// code points, so the bars line up in a font that gives each character the same width. A box whose
// lines hold 60, 67 and 60 characters comes back with three lines of 67.
std::string line_up_boxes(const std::string& text) {
  // Starting with one empty line keeps back() valid for the first character and makes an empty
  // text come back empty.
  std::vector<std::u32string> lines(1);
  for (char32_t c : decode(text)) {
    if (c == U'\n') lines.emplace_back();
    else lines.back().push_back(c);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].front() != kTopLeft) continue;
    std::size_t end = i;
    while (end + 1 < lines.size() && !lines[end].empty() && lines[end].front() != kBottomLeft) ++end;
    // The search stops at the first bottom corner, at an empty line or at the last line. Without a
    // bottom corner the lines stay as they are, and scanning resumes at the next line.
    if (lines[end].empty() || lines[end].front() != kBottomLeft) continue;  // not a closed box
    std::size_t width = 0;
    // The widest line can be anywhere in the box, so the width is known only after a full pass;
    // the lines are widened in a second one.
    for (std::size_t k = i; k <= end; ++k) width = std::max(width, lines[k].size());
    for (std::size_t k = i; k <= end; ++k) widen(lines[k], width);
    // Continues after the bottom edge, so boxes stacked directly below each other are each given
    // their own width.
    i = end;
  }
  std::u32string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line feeds go between lines, not after them, so the result has as many as the input, a final
    // one included.
    if (i) out.push_back(U'\n');
    out += lines[i];
  }
  return encode(out);
}

}  // namespace appcore::help
