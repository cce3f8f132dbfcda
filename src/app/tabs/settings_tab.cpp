#include "app/tabs/settings_tab.h"

#include "appcore/settings_apply.h"

namespace app {

void SettingsTab::_apply_fields(const common::json& cfg) { appcore::_config_apply(cfg); }

}  // namespace app
