#pragma once
// Fourth tab: the year-by-month return calendar and the day list grouped by month, whose
// month rows fold open and shut with a click. The calendar figures are computed off the
// window's thread (appcore/history_calendar.h) and placed by a queued call.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QTableWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include "appcore/history_calendar.h"
#include "appcore/pnl_book.h"
#include "common/json.h"

namespace app {

class HistoryTab : public QWidget {
  Q_OBJECT
 public:
  explicit HistoryTab(QWidget* parent = nullptr);
  ~HistoryTab() override;

  void set_sources(appcore::StatsSources src) { sources_ = std::move(src); }

  // The refresh: stores the two day maps, redraws the day list at once and starts the
  // calendar figures. `cur_bal`: the balance the window knows last (0 when none); `wallet`
  // as for the statistics tab.
  void update(const common::json& daily_pnl, const common::json& trades_per_day = common::json::object(),
              double cur_bal = 0.0, std::function<double()> wallet = {});
  // The same from the history's book (its day maps, shared); only a book read from the history
  // lets the starting capital be derived.
  void update(const appcore::PnlBookPtr& book, double cur_bal, std::function<double()> wallet = {});

  static QTableWidgetItem* _cal_item(const std::optional<appcore::CalValue>& v, bool bold = false);
  void _render_day_table();
  void _on_cell_clicked(int row, int col);
  // Places calendar rows (window thread).
  void apply_calendar(const std::vector<appcore::CalendarRow>& rows);

  QVBoxLayout* _layout = nullptr;
  QTableWidget* cal_table = nullptr;
  QTableWidget* day_table = nullptr;
  appcore::Collapsed _month_collapsed;
  appcore::DayMap _daily_pnl;
  appcore::CountMap _trades_per_day;
  // One entry per day-list row: header (month) or day (month, day).
  struct RowMeta {
    bool header = false;
    std::string month, day;
  };
  std::vector<RowMeta> _row_meta;

  bool busy() const { return busy_; }

 signals:
  void calendar_refreshed();

 private:
  void start_job();
  appcore::StatsSources sources_;
  bool busy_ = false;
  void refresh(double cur_bal, std::function<double()> wallet, bool history_read);
  struct Pending {
    appcore::DayMap daily;
    double cur_bal = 0.0;
    std::function<double()> wallet;
    bool history_read = true;
  };
  std::optional<Pending> pending_;
  QThreadPool jobs_;  // last: waits for a running job before the rest goes
};

}  // namespace app
