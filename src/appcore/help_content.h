#pragma once
// The Help tab's page: a fixed sequence of sections (rows of setting, explanation, example)
// and text blocks. Every text is the Dutch source that the help files translate.
#include <string>
#include <vector>

namespace appcore::help {

struct Row {
  std::string setting;
  std::string explanation;
  std::string example;
};

// How a label of a text block is set.
enum class LabelStyle { intro, balance, formula, why, stress, plain };

struct Label {
  std::string text;
  LabelStyle style = LabelStyle::plain;
};

// A section has rows; a text block has labels.
struct Part {
  std::string title;
  std::vector<Row> rows;
  std::vector<Label> labels;
  bool is_block() const { return !labels.empty(); }
};

std::string heading();
// Two lines joined by a line break.
std::string subheading();
// The page content in order: fourteen sections and four text blocks.
const std::vector<Part>& page();
// Every source text the page passes through the translation, each once, in page order.
std::vector<std::string> source_texts();
// Pads the lines of each box drawn with ┌─┐ │ │ └─┘ to the box's widest line (in characters),
// so that its right edge stands in one column of a fixed-width font, whatever the language.
std::string line_up_boxes(const std::string& text);

}  // namespace appcore::help
