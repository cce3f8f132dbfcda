/*
 * Values start as maintenance_values makes them from an empty object, so reading before a fill
 * works.
 */
#include "app/tabs/maintenance_fields.h"

#include "appcore/settings_fields.h"

namespace app {

StoredMaintenanceFields::StoredMaintenanceFields() : values_(appcore::maintenance_values(common::json::object())) {}

void StoredMaintenanceFields::fill_maintenance(const common::json& cfg) { values_ = appcore::maintenance_values(cfg); }

}  // namespace app
