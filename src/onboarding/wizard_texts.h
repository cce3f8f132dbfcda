/*
 * Compile-time strings and two small structs for the first-run pages, with no logic or state. The
 * groups stand in page order, from welcome to terms, with the finish's messages last. The card and
 * option tables take their length from their initialisers, so a range-for picks up an added entry.
 * Some texts carry bold tags and others rely on newlines; Qt's rich text folds a newline into a
 * space, so one string should not use both.
 */
#pragma once
// The wizard's texts. The first start speaks Dutch, the program's own language, before any
// language has been chosen.
namespace onboarding::texts {

inline constexpr const char* kTitle = "Halvo Demo — Welkom";
inline constexpr const char* kBack = "← Terug";
inline constexpr const char* kNext = "Volgende →";
// Dutch for "let's get started": it announces the end of the pages, where kNext promises another
// one.
inline constexpr const char* kFinish = "🚀  Aan de slag!";

// Both members are bare pointers without a default, so an entry that leaves out the body gets a
// null pointer, not an empty string.
struct CardText {
  const char* title;
  const char* body;
};

// Welcome
inline constexpr const char* kWelcomeTitle = "Welkom bij Halvo Demo";
inline constexpr const char* kWelcomeIntro =
    "Bedankt voor het gebruiken van <b>Halvo Demo</b> — de paper trading versie van Halvo Live.";
// Adjacent literals are joined with nothing between them, so the space before a closing quote is
// what keeps "om" and "de" apart in the first card. The comma after a title matters too: without
// it the body would merge into the title and leave a null body.
inline constexpr CardText kWelcomeCards[] = {
    {"📄  Paper Trading",
     "Halvo Demo simuleert trades met nep-geld. Alle functionaliteit van de echte bot, maar zonder risico. Ideaal om "
     "de strategie te leren kennen."},
    {"📈  Echte marktdata",
     "De scanner gebruikt live prijsdata van de beurs die je zo kiest. Zo zie je precies hoe de bot reageert op echte "
     "marktbewegingen."},
    {"⛔  Geen verbinding met je account",
     "Halvo Demo maakt NOOIT verbinding met je echte exchange account. Er worden geen API keys gebruikt voor orders."},
    {"ℹ️  Beperkingen van de demo",
     "Liquidatieprijzen worden niet gesimuleerd — cross margin berekeningen zijn te complex zonder een echt account. "
     "In de live versie werkt dit wel correct."},
};

// Exchange
inline constexpr const char* kBrokerTitle = "Kies je broker";
inline constexpr const char* kBrokerIntro =
    "Op welke beurs wil je Halvo Demo uitproberen? De demo gebruikt de <b>echte publieke marktdata</b> van de gekozen "
    "beurs — nog steeds paper trading met nep-geld, zonder API-sleutels.";
// The code identifies the exchange to the program and must not be translated; the other two
// members are only for reading.
struct BrokerOption {
  const char* code;
  const char* title;
  const char* desc;
};
// The wizard's broker starts as "okx", so that code has to stay in this table for the default to
// have an option. The leverage limits, 10x for the first two and 20x for the last, are only words
// in the text.
inline constexpr BrokerOption kBrokerOptions[] = {
    {"okx", "OKX  (EU)",
     "X-Perps op USDC-onderpand — precies zoals de live-bot in de EU handelt. Max. 10x hefboom."},
    {"kraken", "Kraken  (EU)",
     "Kraken Futures-perpetuals (PF_) op USD-onderpand — EEA/EU, net als de live-bot. Max. 10x hefboom."},
    {"mexc", "MEXC",
     "Klassieke USDT-perpetuals. Max. 20x hefboom. (Let op: MEXC heeft in de EU geen MiCA-licentie meer — voor "
     "EU-testers is OKX de juiste keuze.)"},
};

// Starting balance
inline constexpr const char* kBalanceTitle = "Stel je startbedrag in";
inline constexpr const char* kBalanceIntro =
    "Kies het startbedrag voor je demo account. Dit simuleert je begin-balance.";
// Both amounts are finished text, not derived from the slider's range, so a new range means
// editing them by hand.
inline constexpr const char* kBalanceMin = "$100";
inline constexpr const char* kBalanceMax = "$20,000";
inline constexpr const char* kBalanceTip =
    "💡 Tip: Gebruik hetzelfde bedrag als je echte account voor realistische resultaten.";

// Settings
inline constexpr const char* kSettingsTitle = "Standaard instellingen";
// Refers to the tab by its visible Dutch name, so renaming that tab means changing this sentence
// and the help card that names it.
inline constexpr const char* kSettingsIntro =
    "Halvo Demo start met veilige standaard instellingen. Je kunt deze altijd aanpassen via het <b>Instellingen</b> "
    "tabblad.";

// Safety
inline constexpr const char* kSafetyTitle = "Veiligheid";
inline constexpr const char* kSafetyHeadline = "Halvo Demo plaatst NOOIT echte orders";
// Without tags, Qt's automatic format detection takes this as plain text, which keeps the blank
// line and the break.
inline constexpr const char* kSafetyBody =
    "Deze demo versie is volledig geïsoleerd van je echte account.\n\nAlle trades zijn gesimuleerd met nep-geld.\nJe "
    "account en vermogen zijn te allen tijde veilig.";

// Help
inline constexpr const char* kHelpTitle = "Handleiding & Uitleg";
inline constexpr const char* kHelpIntro = "Halvo Demo heeft een uitgebreide handleiding ingebouwd in de app.";
inline constexpr CardText kHelpCards[] = {
    {"❓  Uitleg tabblad",
     "In het <b>Uitleg</b> tabblad vind je uitleg over alle functies, KPI's, statistieken en de strategie."},
    {"📊  Inzicht tabblad", "Het <b>Inzicht</b> tabblad toont de DCA ladder visualisatie en de vrijheidscalculator."},
    {"⚙️  Instellingen tabblad",
     "Pas leverage, margin, DCA levels en TP tiers aan naar jouw voorkeur. Wijzigingen gelden voor nieuwe trades."},
};

// Terms
inline constexpr const char* kTermsTitle = "Algemene voorwaarden";
inline constexpr const char* kTermsIntro = "Lees en accepteer de voorwaarden om Halvo Demo te gebruiken.";
inline constexpr const char* kAgree = "Ik heb de voorwaarden gelezen en ga akkoord";
// Each clause is a numbered heading, a body indented by three spaces and ended by one newline,
// then an empty line. A body has no breaks of its own, so wrapping is left to the widget. Indents
// and empty lines survive only as plain text.
inline constexpr const char* kTerms =
    "ALGEMENE VOORWAARDEN — HALVO BETA — BRINDECK\n"
    "──────────────────────────────────────────\n"
    "\n"
    "1. AANVAARDING\n"
    "   Door Halvo Beta te installeren of te gebruiken aanvaard je deze voorwaarden. Ga je niet akkoord, gebruik de "
    "software dan niet.\n"
    "\n"
    "2. PAPER TRADING, GEEN ECHT GELD\n"
    "   Halvo Beta is uitsluitend een simulator voor paper trading en plaatst nooit echte orders. Alle transacties, "
    "saldi en winsten zijn gesimuleerd en hebben geen financiële waarde.\n"
    "\n"
    "3. GEEN FINANCIEEL ADVIES\n"
    "   Niets in de software of de bijbehorende informatie is financieel advies, beleggingsadvies of handelsadvies. "
    "Brindeck is geen financieel adviseur en geen vermogensbeheerder. Marktdata, prijzen en simulaties kunnen "
    "vertraagd, onjuist of onderbroken zijn en mogen niet de basis zijn van financiële beslissingen.\n"
    "\n"
    "4. BEPERKING VAN AANSPRAKELIJKHEID\n"
    "   Voor zover de wet dat toestaat is Brindeck niet aansprakelijk voor directe of indirecte schade, verlies of "
    "gederfde winst door het gebruik van deze versie of van de live versie. Je bent zelf als enige verantwoordelijk "
    "voor je handelsbeslissingen en de gevolgen daarvan.\n"
    "\n"
    "5. BETA SOFTWARE\n"
    "   De software wordt geleverd in de staat waarin zij zich bevindt, zonder enige garantie (\"as is\"). Brindeck "
    "belooft niet dat de software zonder fouten of onderbrekingen werkt.\n"
    "\n"
    "6. PRIVACY\n"
    "   De software stuurt geen persoonsgegevens naar Brindeck. Voor haar werking praat zij wel met externe diensten, "
    "zoals een beurs (MEXC) voor prijsdata en Telegram voor meldingen als je dat zelf hebt ingesteld.\n"
    "\n"
    "7. WIJZIGINGEN\n"
    "   Brindeck mag deze voorwaarden wijzigen. De voorwaarden die gelden zijn die van de versie die je gebruikt.\n"
    "\n"
    "8. GEEN PLICHT TOT ONDERSTEUNING\n"
    "   Brindeck is niet verplicht om updates, onderhoud of ondersteuning te leveren.\n"
    "\n"
    "9. TOEPASSELIJK RECHT\n"
    "   Op deze voorwaarden is Nederlands recht van toepassing. Geschillen worden voorgelegd aan de bevoegde rechter "
    "in Nederland.\n"
    "\n"
    "Halvo Beta is een product van Brindeck. © Brindeck";

// Finish
inline constexpr const char* kAccountQuestionTitle = "Bestaand demo account";
// The two answers about an existing demo account: keep it, or start over.
inline constexpr const char* kKeepAccount = "Behouden";
inline constexpr const char* kFreshAccount = "Opnieuw beginnen";
inline constexpr const char* kFinishErrorTitle = "Opslaan mislukt";

}  // namespace onboarding::texts
