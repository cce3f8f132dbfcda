/*
 * Builds the page once, in the constructor, from the parts that appcore::help::page() returns,
 * translating each text as its label is made. section() turns one part into a group box, either a
 * stack of styled labels or a list of setting rows, and the constructor stacks these boxes in a
 * scroll area. The texts are not kept for later, so a page in another language needs a new tab.
 */
#include "app/tabs/help_tab.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "appcore/constants.h"
#include "appcore/help_content.h"
#include "i18n/i18n.h"

namespace app {

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString trq(const std::string& src) { return QString::fromStdString(i18n::tr(src)); }

// Labels show their group or row through: the window-wide rule would give them the window's
// colour.
const QString kSeeThrough = QStringLiteral(" background:transparent;");

// The suffixes after the muted colour begin with a semicolon because `muted` ends without one. The
// plain style leaves the switch by break and takes the last return.
QString label_style(appcore::help::LabelStyle s) {
  using appcore::help::LabelStyle;
  const QString muted = "color:" + q(appcore::MUTED);
  switch (s) {
    case LabelStyle::intro:
      return "color:#eaecef; font-size:13px;" + kSeeThrough;
    case LabelStyle::balance:
      return muted + "; font-size:12px; font-family:Consolas;" + kSeeThrough;
    case LabelStyle::formula:
    case LabelStyle::stress:
      return muted + "; font-size:11px; font-family:Consolas;" + kSeeThrough;
    case LabelStyle::why:
      return muted + "; font-size:12px; font-style:italic;" + kSeeThrough;
    case LabelStyle::plain:
      break;
  }
  return muted + "; font-size:12px; line-height:1.6;" + kSeeThrough;
}

// A group title shows "&" as written, not as a keyboard shortcut.
QString literal_title(QString title) { return title.replace('&', QStringLiteral("&&")); }

// A part is shown either as labels or as rows: when is_block() holds, its rows are not looked at.
// The returned box has no parent yet; adding it to the page's layout gives it one.
QWidget* section(const appcore::help::Part& part) {
  auto* grp = new QGroupBox(literal_title(trq(part.title)));
  auto* gl = new QVBoxLayout(grp);
  gl->setContentsMargins(16, 12, 16, 16);
  if (part.is_block()) {
    for (const auto& l : part.labels) {
      using appcore::help::LabelStyle;
      const std::string text = i18n::tr(l.text);
      // Boxes are lined up after translation, since translated words differ in length, and for
      // formulas alone.
      QString shown = QString::fromStdString(l.style == LabelStyle::formula ? appcore::help::line_up_boxes(text) : text);
      // Diagrams and formulas read left to right in every language: a label takes its text's
      // direction from the first letter, so a left-to-right mark leads.
      const bool diagram = l.style == LabelStyle::balance || l.style == LabelStyle::formula || l.style == LabelStyle::stress;
      if (diagram) shown.prepend(QChar(0x200E));
      auto* lbl = new QLabel(shown);
      lbl->setWordWrap(true);
      lbl->setStyleSheet(label_style(l.style));
      if (diagram) lbl->setLayoutDirection(Qt::LeftToRight);
      gl->addWidget(lbl);
    }
    return grp;
  }
  gl->setSpacing(0);
  int i = 0;
  for (const auto& r : part.rows) {
    auto* row = new QFrame;
    row->setObjectName("help_row");
    // The selector names the object because QLabel is itself a QFrame: a bare QFrame rule would
    // also match the labels inside. The index alternates the shade: row 0 gets #0f1217, row 1
    // #0b0e11, row 2 #0f1217 again.
    row->setStyleSheet(QString("QFrame#help_row { background: %1; border-radius:4px; }")
                           .arg(i++ % 2 == 0 ? "#0f1217" : "#0b0e11"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(12, 10, 12, 10);
    rl->setSpacing(16);
    auto* lbl_name = new QLabel(trq(r.setting));
    lbl_name->setObjectName("help_name");
    lbl_name->setStyleSheet("color:" + q(appcore::YELLOW) + "; font-weight:bold; font-size:13px;" + kSeeThrough);
    // Each row has its own layout, so the fixed widths of name and example (200 and 260) are what
    // lines the columns up from row to row; the explanation takes the rest.
    lbl_name->setFixedWidth(200);
    lbl_name->setWordWrap(true);
    auto* lbl_exp = new QLabel(trq(r.explanation));
    lbl_exp->setObjectName("help_explanation");
    lbl_exp->setStyleSheet("color:#eaecef; font-size:13px;" + kSeeThrough);
    lbl_exp->setWordWrap(true);
    auto* lbl_ex = new QLabel("  " + trq(r.example));
    lbl_ex->setObjectName("help_example");
    lbl_ex->setStyleSheet("color:" + q(appcore::MUTED) + "; font-size:12px; font-style:italic;" + kSeeThrough);
    lbl_ex->setFixedWidth(260);
    lbl_ex->setWordWrap(true);
    rl->addWidget(lbl_name);
    rl->addWidget(lbl_exp, 1);
    rl->addWidget(lbl_ex);
    gl->addWidget(row);
  }
  return grp;
}

}  // namespace

HelpTab::HelpTab(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* container = new QWidget;
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(20);
  auto* header = new QLabel(trq(appcore::help::heading()));
  header->setStyleSheet("color: " + q(appcore::YELLOW) + "; font-size: 18px; font-weight: bold;");
  layout->addWidget(header);
  auto* sub = new QLabel(trq(appcore::help::subheading()));
  sub->setStyleSheet("color: " + q(appcore::MUTED) + "; font-size: 13px;");
  sub->setWordWrap(true);
  layout->addWidget(sub);
  for (const auto& part : appcore::help::page()) layout->addWidget(section(part));
  layout->addStretch(1);
  scroll->setWidget(container);
  // Set on the tab, the direction passes down to children that have none of their own; the diagram
  // labels set left to right themselves and so keep it.
  if (i18n::is_rtl()) setLayoutDirection(Qt::RightToLeft);
}

}  // namespace app
