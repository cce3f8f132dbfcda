#pragma once
// A ring drawn around the control that holds the keyboard focus. Most of the window's controls
// carry their own style sheet with its own border, which hides the style's focus frame; the ring
// is a separate, click-through widget above them, so every control shows where the focus is.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace app {

class FocusRingFrame : public QWidget {
  Q_OBJECT
 public:
  explicit FocusRingFrame(QWidget* host);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class FocusRing : public QObject {
  Q_OBJECT
 public:
  explicit FocusRing(QObject* owner);
  // The frame now shown, if any (for tests).
  FocusRingFrame* frame() const { return frame_.data(); }
  QWidget* target() const { return target_.data(); }
  // Places the frame around the focus widget again (it may have moved or scrolled).
  void follow();

 private:
  void on_focus(QWidget* now);

  QPointer<QWidget> target_;
  QPointer<FocusRingFrame> frame_;
  QTimer* follow_timer_ = nullptr;
};

}  // namespace app
