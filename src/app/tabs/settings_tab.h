#pragma once
// The settings tab: every trading setting in one scrolling column of groups (trade limits,
// simple and advanced DCA with its step rows, take-profit tiers with break-even, risk,
// timing, volume filter, market-data status, language) and Save, Load and Defaults.
// Save writes "config.json" by the merge and applies it to the running engine at once.
// The conversions and row lists come from appcore/settings_fields.h; this class places them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "app/tabs/maintenance_fields.h"
#include "appcore/settings_fields.h"
#include "common/json.h"

namespace app {

class Asker;

class SettingsTab : public QWidget {
  Q_OBJECT
 public:
  // What the tab asks of the window it lives in; each may be left empty.
  struct Hooks {
    std::function<void(int)> scanner_rows;                      // the scanner tab's row limit
    std::function<void()> retranslate_shell;                    // tab titles, top bar
    // Stores the code and relaunches; false when the switch was declined or refused.
    std::function<bool(const std::string&)> language_fullswitch;
  };

  // One table row: its two spin boxes, delete button, layout and number label.
  struct Row {
    QDoubleSpinBox* first = nullptr;  // DCA trigger / tier activation
    QDoubleSpinBox* second = nullptr;  // DCA size / tier trail
    QPushButton* btn_del = nullptr;
    QHBoxLayout* row = nullptr;
    QLabel* idx_lbl = nullptr;
  };
  using RowPtr = std::shared_ptr<Row>;

  explicit SettingsTab(QWidget* parent = nullptr);

  void set_asker(std::shared_ptr<Asker> asker) { asker_ = std::move(asker); }
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // The maintenance tab's fields; null returns to the stored values kept by the tab itself.
  void set_maintenance(MaintenanceFields* fields) { maintenance_ = fields; }

  // The round trip.
  common::json _read_fields() const;
  // Fills the fields from `cfg` and applies it to the engine. Returns the apply's error
  // text, or nullopt when the engine took the settings.
  std::optional<std::string> _apply_fields(const common::json& cfg);
  void save();
  void load_from_file();
  void load_defaults();

  // DCA rows.
  void _add_dca_size_row(double trig_x, double size_pct);
  void _remove_dca_size_row(const RowPtr& entry);
  void _reset_default_dca_sizes();
  appcore::RowPairs _read_dca_sizes() const;
  void _toggle_advanced_dca(bool checked);
  void _sync_dca_rows_to_max(int new_max);

  // Tier rows.
  void _add_tier_row(double act, double trail);
  void _remove_tier_row(const RowPtr& entry);
  void _reset_default_tiers();
  appcore::RowPairs _read_tiers() const;

  // Live reactions.
  void _on_language_changed(const QString& name);
  void _on_scanner_count_changed(int value);
  void _update_cache_status();
  void _retranslate();

  // Setting editors.
  QSpinBox* leverage = nullptr;
  QDoubleSpinBox* margin_pct = nullptr;
  QDoubleSpinBox* min_gain = nullptr;
  QSpinBox* max_trades = nullptr;
  QSpinBox* max_dca = nullptr;
  QDoubleSpinBox* dca_mult = nullptr;
  QCheckBox* simple_dca_toggle = nullptr;
  QCheckBox* advanced_dca_toggle = nullptr;
  QCheckBox* breakeven_toggle = nullptr;
  QDoubleSpinBox* buffer_pct = nullptr;
  QDoubleSpinBox* exp_cap = nullptr;
  QDoubleSpinBox* max_fund = nullptr;
  QCheckBox* delisting_toggle = nullptr;
  QSpinBox* scan_int = nullptr;
  QSpinBox* mon_int = nullptr;
  QSpinBox* scanner_count = nullptr;
  QCheckBox* vol_toggle = nullptr;
  QDoubleSpinBox* min_volume = nullptr;
  QComboBox* lang_combo = nullptr;

  // Row areas and their groups.
  std::vector<RowPtr> _dca_size_rows;
  QVBoxLayout* _dca_size_container = nullptr;
  std::vector<RowPtr> _tier_rows;
  QVBoxLayout* _tier_container = nullptr;
  QLabel* _dca_status_banner = nullptr;
  QGroupBox* grp_dca_simple = nullptr;
  QGroupBox* grp_dca_size = nullptr;
  QWidget* dca_table_container = nullptr;
  QPushButton* btn_add_dca = nullptr;
  QPushButton* btn_def_dca = nullptr;
  QPushButton* btn_add = nullptr;
  QPushButton* btn_def_tiers = nullptr;

  QScrollArea* scroll = nullptr;
  QLabel* lbl_cache_status = nullptr;
  QTimer* _cache_timer = nullptr;
  QGroupBox* _grp_lang = nullptr;
  QLabel* _lbl_select_lang = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_load = nullptr;
  QPushButton* btn_default = nullptr;

  // Number of entries in the engine's candle cache; this engine keeps none.
  std::function<std::size_t()> cache_count = [] { return std::size_t{0}; };

 private:
  QGroupBox* group(const QString& title, const std::vector<std::pair<QString, QWidget*>>& fields);
  RowPtr make_row(std::vector<RowPtr>& rows, QVBoxLayout* container, const char* del_key, double a, double b,
                  bool tier);
  void drop_row_widgets(const RowPtr& entry);
  void renumber(std::vector<RowPtr>& rows, const char* del_key);
  void replace_rows(std::vector<RowPtr>& rows, const appcore::RowPairs& pairs, bool tier);
  MaintenanceFields& maintenance() const;
  std::shared_ptr<Asker> asker_or_default();
  static appcore::RowPairs _read_rows_in_screen_order(const std::vector<RowPtr>& rows);
  void inform(const QString& title, const QString& text, bool warning);

  QVBoxLayout* layout_ = nullptr;
  std::shared_ptr<Asker> asker_;
  Hooks hooks_;
  MaintenanceFields* maintenance_ = nullptr;
  mutable std::unique_ptr<StoredMaintenanceFields> stored_maintenance_;
};

}  // namespace app
