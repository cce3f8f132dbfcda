// A small screen-reader stand-in for the program tests: it reads the applications on the
// accessibility bus (AT-SPI over D-Bus), as Orca would, and presses a control by its name.
//
//   halvo-atspi-client names         every showing object: "<role>\t<name>", one a line
//   halvo-atspi-client press <name>  the showing object named <name> gets its "Press" action
//
// The session bus comes from DBUS_SESSION_BUS_ADDRESS; the accessibility bus from the
// session's org.a11y.Bus. Exit codes: 0 done, 1 no bus, 2 usage, 3 no such object, 4 the
// object has no press action or refused it.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

struct Ref {
  QString service;
  QDBusObjectPath path;
};

}  // namespace

Q_DECLARE_METATYPE(Ref)

QDBusArgument& operator<<(QDBusArgument& a, const Ref& r) {
  a.beginStructure();
  a << r.service << r.path;
  a.endStructure();
  return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, Ref& r) {
  a.beginStructure();
  a >> r.service >> r.path;
  a.endStructure();
  return a;
}

namespace {

constexpr int kCallMs = 10000;
constexpr unsigned kStateShowing = 25;  // AT-SPI's STATE_SHOWING bit

class Bus {
 public:
  explicit Bus(QDBusConnection c) : c_(std::move(c)) {}

  std::optional<QList<QVariant>> call(const Ref& r, const char* iface, const char* method,
                                      const QList<QVariant>& args = {}) const {
    QDBusMessage m = QDBusMessage::createMethodCall(r.service, r.path.path(), iface, method);
    m.setArguments(args);
    const QDBusMessage reply = c_.call(m, QDBus::Block, kCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
    return reply.arguments();
  }

  QList<Ref> children(const Ref& r) const {
    auto a = call(r, "org.a11y.atspi.Accessible", "GetChildren");
    if (!a || a->isEmpty()) return {};
    return qdbus_cast<QList<Ref>>(a->at(0));
  }

  QString name(const Ref& r) const {
    auto a = call(r, "org.freedesktop.DBus.Properties", "Get",
                  {QString("org.a11y.atspi.Accessible"), QString("Name")});
    if (!a || a->isEmpty()) return {};
    return qdbus_cast<QDBusVariant>(a->at(0)).variant().toString();
  }

  QString role(const Ref& r) const {
    auto a = call(r, "org.a11y.atspi.Accessible", "GetRoleName");
    return a && !a->isEmpty() ? a->at(0).toString() : QString();
  }

  bool showing(const Ref& r) const {
    auto a = call(r, "org.a11y.atspi.Accessible", "GetState");
    if (!a || a->isEmpty()) return false;
    const QList<uint> bits = qdbus_cast<QList<uint>>(a->at(0));
    return !bits.isEmpty() && (bits.at(0) & (1u << kStateShowing)) != 0;
  }

  // Presses `r` through its action named "Press"; false when it has none.
  bool press(const Ref& r) const {
    for (int i = 0; i < 32; ++i) {
      auto a = call(r, "org.a11y.atspi.Action", "GetName", {i});
      if (!a || a->isEmpty()) return false;
      if (a->at(0).toString() == "Press") {
        auto done = call(r, "org.a11y.atspi.Action", "DoAction", {i});
        return done && !done->isEmpty() && done->at(0).toBool();
      }
    }
    return false;
  }

 private:
  QDBusConnection c_;
};

// Visits every showing object below `r`, depth first; stops when `visit` returns true.
template <class Visit>
bool walk(const Bus& bus, const Ref& r, int depth, Visit& visit) {
  if (depth > 60) return false;
  for (const Ref& child : bus.children(r)) {
    if (child.path.path() == "/org/a11y/atspi/null" || !bus.showing(child)) continue;
    if (visit(child) || walk(bus, child, depth + 1, visit)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2 || (args[1] == "press" && args.size() < 3) || (args[1] != "names" && args[1] != "press")) {
    std::fprintf(stderr, "usage: halvo-atspi-client names | press <name>\n");
    return 2;
  }
  qDBusRegisterMetaType<Ref>();
  qDBusRegisterMetaType<QList<Ref>>();

  QDBusConnection session = QDBusConnection::sessionBus();
  if (!session.isConnected()) return 1;
  const QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  const QDBusMessage address = session.call(ask, QDBus::Block, kCallMs);
  if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) return 1;
  QDBusConnection a11y = QDBusConnection::connectToBus(address.arguments().at(0).toString(), "a11y");
  if (!a11y.isConnected()) return 1;
  const Bus bus(a11y);
  const Ref desktop{"org.a11y.atspi.Registry", QDBusObjectPath("/org/a11y/atspi/accessible/root")};

  QTextStream out(stdout);
  if (args[1] == "names") {
    auto print = [&](const Ref& r) {
      out << bus.role(r) << '\t' << bus.name(r).replace('\n', ' ') << '\n';
      return false;
    };
    // The applications themselves are not "showing": start below each.
    for (const Ref& application : bus.children(desktop)) walk(bus, application, 0, print);
    return 0;
  }
  std::optional<Ref> found;
  auto named = [&](const Ref& r) {
    if (bus.name(r) != args[2]) return false;
    found = r;
    return true;
  };
  for (const Ref& application : bus.children(desktop))
    if (walk(bus, application, 0, named)) break;
  if (!found) return 3;
  return bus.press(*found) ? 0 : 4;
}
