#include "onboarding/finish.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <system_error>

#include "appcore/onboarding_figures.h"
#include "appcore/settings_store.h"
#include "bot/core/data_paths.h"
#include "bot/core/engine.h"
#include "bot/core/log.h"
#include "bot/paper/account_store.h"
#include "common/clock.h"
#include "common/data_file.h"
#include "common/isotime.h"
#include "platform/paths.h"

namespace onboarding {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

FinishResult failed(const std::string& what) {
  // The same line on standard output as before the box existed, for anyone reading a console.
  std::cout << what << std::endl;
  try {
    bot::log("⚠️  " + what, "warning");
  } catch (...) {
  }
  return {FinishResult::Status::failed, what};
}

// The balance of a paper account file that reads as one, else nothing.
std::optional<double> readable_account_balance(const fs::path& file) {
  auto read = common::read_json_file(file);
  if (read.status != common::ReadStatus::ok || !read.value.is_object()) return std::nullopt;
  try {
    return bot::demo_balance(read.value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Copies the account file as it is into the paper account's backups, under a name the
// restore picks up, never over an earlier copy.
std::error_code copy_to_backups(const fs::path& file, const fs::path& backup_dir) {
  auto text = common::read_text_file(file);
  if (text.status != common::ReadStatus::ok) return std::make_error_code(std::errc::io_error);
  std::error_code ec;
  fs::create_directories(backup_dir, ec);
  if (ec) return ec;
  const std::string stamp = common::format_local(common::clock().now(), "%Y%m%d_%H%M%S");
  common::WriteOptions opt;
  opt.create_only = true;
  opt.flush_to_disk = true;
  for (int n = 0; n < 100; ++n) {
    const std::string name = "demo_state_" + stamp + (n ? "_" + std::to_string(n) : "") + ".json";
    ec = common::write_file_atomic(backup_dir / name, text.text, opt);
    if (ec != std::errc::file_exists) return ec;
  }
  return std::make_error_code(std::errc::file_exists);
}

// Writes the new account through the paper account's own transaction and checks that the
// file on disk holds it (the store logs a failed write instead of throwing).
bool write_account(const json& state) {
  bot::paper_account().transact([&](bot::PaperBook& book) { book.state() = state; });
  auto back = common::read_json_file(bot::E().DEMO_FILE);
  return back.status == common::ReadStatus::ok && back.value == state;
}

}  // namespace

json first_demo_state(double balance) {
  json s = json::object();
  s["demo_mode"] = true;
  s["balance"] = balance;
  s["initial_balance"] = balance;
  s["trades"] = json::object();
  return s;
}

fs::path marker_path() {
  if (bot::engine_loaded()) return bot::E().ONBOARDING_DONE_FILE;
  return bot::data_paths(platform::data_folder()).ONBOARDING_DONE_FILE;
}

bool already_done() {
  std::error_code ec;
  return fs::exists(marker_path(), ec);
}

void mark_done() {
  const fs::path path = marker_path();
  common::WriteOptions opt;
  opt.flush_to_disk = true;
  if (auto ec = common::write_file_atomic(path, "done", opt)) throw std::system_error(ec, path.filename().string());
}

namespace {

FinishResult finish_steps(const WizardChoice& choice, const FinishHooks& hooks) {
  const bot::Engine& e = bot::E();

  // Settings first: a file that is there but cannot be read stops everything before any
  // file is touched.
  const appcore::ConfigRead stored = appcore::_config_read();
  if (stored.status == common::ReadStatus::unreadable)
    return failed("Fout bij opslaan brokerkeuze: config.json kan niet gelezen worden (" + stored.error +
                  "); er is niets opgeslagen.");
  // A file the user made read-only stays as it is, and so does everything else.
  if (stored.status == common::ReadStatus::ok && common::is_read_only(appcore::config_file_path()))
    return failed("Fout bij opslaan brokerkeuze: config.json is alleen-lezen; er is niets opgeslagen.");
  const json patch = appcore::onboarding_settings_patch(stored.map, choice.broker, choice.okx_region);

  // The paper account: an existing one is never replaced without asking.
  bool write_new = true;
  if (auto old_balance = readable_account_balance(e.DEMO_FILE)) {
    const AccountChoice answer =
        hooks.existing_account ? hooks.existing_account(*old_balance, choice.start_balance) : AccountChoice::keep;
    write_new = answer == AccountChoice::start_fresh;
    if (write_new) {
      if (auto ec = copy_to_backups(e.DEMO_FILE, e.DEMO_BACKUP_DIR))
        return failed("Fout bij opslaan startbedrag: het bestaande demo account kon niet worden bewaard (" +
                      ec.message() + "); er is niets gewijzigd.");
    }
  }
  if (write_new) {
    bool ok = false;
    std::string why = "demo_state.json kon niet worden geschreven";
    try {
      ok = write_account(first_demo_state(choice.start_balance));
    } catch (const std::exception& ex) {
      why = ex.what();
    }
    if (!ok) return failed("Fout bij opslaan startbedrag: " + why);
  }

  if (stored.status == common::ReadStatus::invalid) {
    // A first start over a damaged file: it is kept aside, as the window does at its start,
    // and the wizard's choice starts a new one.
    const common::SetAside aside = common::set_aside_damaged(appcore::config_file_path());
    if (aside.stuck)
      return failed("Fout bij opslaan brokerkeuze: config.json is beschadigd en kon niet opzij gezet worden");
    if (aside.kept_as)
      bot::log("⚠️  config.json was damaged (" + stored.error + "); kept as " + aside.kept_as->filename().string(),
               "warning");
  }
  if (const appcore::ConfigSaved saved = appcore::_config_save_checked(patch); !saved.ok())
    return failed("Fout bij opslaan brokerkeuze: " + saved.error);

  try {
    mark_done();
  } catch (const std::exception& ex) {
    return failed(std::string("Fout bij opslaan van de eerste-start markering: ") + ex.what());
  }

  std::string active = lower(e.ACTIVE_BROKER.get());
  if (active.empty()) active = "mexc";
  if (choice.broker == active) return {FinishResult::Status::accepted, {}};
  bool started = false;
  try {
    started = hooks.relaunch && hooks.relaunch();
  } catch (...) {
    started = false;
  }
  return {started ? FinishResult::Status::relaunched : FinishResult::Status::accepted, {}};
}

}  // namespace

FinishResult finish_onboarding(const WizardChoice& choice, const FinishHooks& hooks) {
  // Runs from a button's handler: nothing may escape it.
  try {
    return finish_steps(choice, hooks);
  } catch (const std::exception& ex) {
    return failed(std::string("Fout bij afronden: ") + ex.what());
  } catch (...) {
    return failed("Fout bij afronden: onbekende fout");
  }
}

}  // namespace onboarding
