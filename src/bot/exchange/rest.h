#pragma once
// The engine's gateway to the MEXC futures REST API: signed GET/POST and public GET with
// three attempts, and the process-wide connection state. The calls never throw: they return
// the parsed body, or a failure result {"success": false, "message": <error text>}.
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace bot {

using json = common::json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string _sign(const std::string& text);
// Throw std::runtime_error("No API keys set — enter them via Maintenance or .env") without keys.
HeaderList build_headers_get(const std::string& query_string = "");
HeaderList build_headers_post(const std::string& payload_str);

json api_get(const std::string& url, const std::string& query = "", int timeout = 10);
json api_get_public(const std::string& url, int timeout = 10);
json api_post(const std::string& url, const json& payload);

void _handle_connection_result(bool success);
bool connection_ok();
// Epoch seconds of the current outage's start, or a negative value while connected.
double connection_lost_since();

json failure_result(const std::string& message);

}  // namespace bot
