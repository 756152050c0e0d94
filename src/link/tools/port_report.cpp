/*
 * Turns the findings of a port check into plain text, one labelled row per finding, for a local
 * device, a network line or a list of serial devices. The two port reports work downwards from the
 * name to a closing "usable" verdict, and stop early when a missing device or an unresolved host
 * leaves nothing further to check. They only read results gathered beforehand, so a network line
 * must have ended its opening before it is passed in. Rows share one helper, which keeps the
 * values in a column.
 */
#include "link/tools/port_report.hpp"

#include "link/port/line_settings.hpp"

namespace kd714::tools {

namespace {

// Values start at column 17, counted from 0: "serial device" takes 2 + 13 = 15 characters and gets
// two spaces. A label over 15 characters would be cut by the resize. An empty label makes a
// continuation of the row above.
std::string row(const char* label, const std::string& value) {
  std::string text = "  ";
  text += label;
  text.resize(17, ' ');
  return text + value + "\n";
}

std::string on_off(const char* name, bool on) { return std::string(name) + (on ? " on" : " off"); }

}  // namespace

std::string format_port_report(const PortReport& r, const std::string& source) {
  using Kind = PortReport::Kind;
  std::string text = "Port " + r.path + " (from " + source + ")\n";
  if (!r.exists) {
    text += row("exists", "no: " + r.why);
    text += row("usable", "no: " + r.problem());
    return text;
  }
  text += row("resolves to", r.resolved);
  text += row("exists", "yes, " + r.device);
  // A port that is neither refused nor known as not serial, yet has serial unset, gets no row
  // here, since nothing was settled about it.
  if (r.kind == Kind::kNotSerial || !r.serial) {
    if (r.kind == Kind::kRefused) {
      text += row("serial device", "not known: it cannot be opened");
    } else if (r.kind == Kind::kNotSerial) {
      text += row("serial device", "no" + (r.why.empty() ? std::string() : ": " + r.why));
    }
  } else {
    text += row("serial device", "yes");
  }
  if (r.kind == Kind::kRefused) {
    text += row("may open", "no (" + r.why + "): " + r.owner);
    // Advice to join the group is given only when the group may open the device and the user is
    // not in it; otherwise joining would change nothing.
    if (!r.group_may) {
      text += row("", "only its owner may open it; its group may not");
    } else if (r.in_group) {
      text += row("", "this user is in group " + r.group + " already; a new login may be needed");
    } else {
      text += row("", "this user is not in group " + r.group +
                          "; joining it is the usual cure: sudo usermod -aG " + r.group +
                          " $USER, then log in again");
    }
  } else if (r.may_open) {
    text += row("may open", "yes, for reading and writing");
  } else if (r.kind == Kind::kOther) {
    text += row("may open", "no: " + r.why);
  }
  text += row("held", r.held ? "yes, by another program: " + r.holder : "no");
  // A "no" above covers only the processes that could be looked at, so the number left out is told
  // with it.
  if (!r.held && r.unseen > 0) {
    text += row("", "not seen: the open files of " + std::to_string(r.unseen) +
                        (r.unseen == 1 ? " other process" : " other processes") +
                        ", which this user may not look at");
  }
  if (!r.lock_file.empty()) text += row("lock file", r.lock_file + ": " + r.lock_state);
  if (r.modem_reported) {
    text += row("modem lines", on_off("DSR", r.dsr) + ", " + on_off("CTS", r.cts) + ", " +
                                   on_off("DCD", r.dcd) + ", " + on_off("RI", r.ri));
  } else {
    text += row("modem lines", "not reported");
  }
  // The verdict comes from the report itself, not from the rows above, and problem() is asked only
  // when the port is not usable.
  text += row("usable", r.usable() ? "yes" : "no: " + r.problem());
  return text;
}

std::string format_net_report(const net::NetLine& line, const std::string& source) {
  using net::NetLine;
  const net::PortName& n = line.name();
  std::string text = "Port " + net::escaped(n.text) + " (from " + source + ")\n";
  text += row("server", net::escaped(n.host) + " port " + std::to_string(n.port) +
                            (line.telnet() ? ", telnet with the COM-PORT-OPTION (RFC 2217)"
                                           : ", plain TCP: the line's settings are the server's"));
  if (line.failure() == NetLine::Failure::kUnresolved) {
    text += row("resolves to", "nothing: " + line.why());
    text += row("usable", "no: " + line.why());
    return text;
  }
  text += row("resolves to", line.resolved());
  const bool connected = line.connected();
  text += row("connected", connected ? "yes, to " + line.peer() : "no: " + line.why());
  if (connected && line.telnet()) {
    const net::TelnetCodec& c = line.codec();
    const net::ComPortAnswers& a = c.answers();
    text += row("options", c.agreed());
    // An empty problem means that the server took the settings. The text then describes the
    // constant kLine, not values read back from the server.
    if (c.settings_answered()) {
      const std::string problem = c.problem();
      text += row("settings", problem.empty() ? describe(kLine) + ", no flow control, as the server took them"
                                              : "not taken: " + problem);
    } else {
      text += row("settings", "not answered");
    }
    if (a.modem) {
      // Each line is one bit of the server's byte: 0xB0 is 0x80 + 0x20 + 0x10, so DCD, DSR and CTS
      // are on and RI is off.
      const std::uint8_t m = *a.modem;
      text += row("modem lines", on_off("DSR", (m & 0x20) != 0) + ", " + on_off("CTS", (m & 0x10) != 0) +
                                     ", " + on_off("DCD", (m & 0x80) != 0) + ", " +
                                     on_off("RI", (m & 0x40) != 0) + " (as the server reports them)");
    } else {
      text += row("modem lines", "not reported");
    }
  } else if (connected) {
    text += row("modem lines", "not reported (socket:// carries the bytes only)");
  }
  // This asks opened(), not connected, so a connection alone does not make the port usable.
  text += row("usable", line.opened() ? "yes" : "no: " + line.why());
  return text;
}

// Devices keep the order they are given in; the target and the driver are left out when empty.
std::string format_serial_devices(const std::vector<SerialDevice>& devices) {
  std::string text = "Serial devices:\n";
  if (devices.empty()) text += "  none found\n";
  for (const SerialDevice& d : devices) {
    text += "  " + d.path;
    if (!d.target.empty()) text += " -> " + d.target;
    if (!d.driver.empty()) text += " (" + d.driver + ")";
    text += "\n";
  }
  return text;
}

}  // namespace kd714::tools
