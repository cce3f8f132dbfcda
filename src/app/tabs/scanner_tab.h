#pragma once
// The scanner tab: the latest scan's top gainers with their status, and per row a forced
// open and a blacklist button. The rows come from appcore's scan_row; the blacklist goes
// through the engine's own blacklist write, under the engine's lock.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QTableWidget>
#include <QWidget>

#include "common/json.h"

namespace app {

class Asker;

class ScannerTab : public QWidget {
  Q_OBJECT
 public:
  using ForceCallback = std::function<void(const std::string& symbol, double gain, double price, double funding_rate)>;
  using SymbolSet = std::set<std::string>;

  explicit ScannerTab(QWidget* parent = nullptr);

  // Where the questions and notices go (tests answer them).
  void set_asker(std::shared_ptr<Asker> asker) { asker_ = std::move(asker); }

  ForceCallback force_callback;
  int _max_rows = 10;
  QTableWidget* table = nullptr;

  // Redraws the rows. Throws when a shown gainer lacks one of its four keys; the rows
  // written before it stay.
  void update(const common::json& gainers, const SymbolSet& open_symbols, double min_gain, double max_funding,
              const SymbolSet& not_tradeable = {}, const SymbolSet& delisting = {},
              const SymbolSet& blacklisted = {});
  void _force_trade(const std::string& symbol, double gain, double price, double funding_rate);
  void _blacklist_coin(const std::string& symbol);
  // Off while a trade action of the window runs: every row's open-trade button is greyed.
  void set_open_enabled(bool on);

 private:
  std::shared_ptr<Asker> asker_;
  bool open_enabled_ = true;
};

}  // namespace app
