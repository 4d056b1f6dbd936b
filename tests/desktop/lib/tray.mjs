// The tray indicator as a panel sees it: the exported com.canonical.dbusmenu menu and the
// StatusNotifierItem title (the tooltip), read and clicked over the session bus with gdbus.
import { run, waitFor } from "./process.mjs";

const ITEM_PATH = "/org/ayatana/NotificationItem/vantore";
const MENU_PATH = `${ITEM_PATH}/Menu`;

function gdbus(args) {
  return run("gdbus", ["call", "--session", ...args], { timeout: 5000 });
}

/** Unescapes a GVariant text string literal body. */
function unquote(text) {
  return text.replace(/\\u([0-9a-fA-F]{4})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))).replace(/\\(.)/g, "$1");
}

/** Parses GetLayout's answer into [{id, label, enabled, type}] for the top-level items. */
export function parseLayout(text) {
  const items = [];
  const itemPattern = /<\((\d+), \{([^}]*)\}, @?av? ?\[\]\)>/g;
  for (const match of text.matchAll(itemPattern)) {
    const props = match[2];
    const label = props.match(/'label': <'((?:[^'\\]|\\.)*)'>/);
    const enabled = props.match(/'enabled': <(true|false)>/);
    const type = props.match(/'type': <'([^']*)'>/);
    items.push({
      id: Number(match[1]),
      label: label ? unquote(label[1]) : null,
      enabled: enabled ? enabled[1] === "true" : true,
      type: type ? type[1] : "standard",
    });
  }
  return items;
}

export class TrayMenu {
  /** Finds the bus connection of process `pid` that exports the indicator. */
  static async of(pid, ms = 15000) {
    const dest = await waitFor(`the tray of process ${pid} on the session bus`, async () => {
      const names = await gdbus(["--dest", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
        "org.freedesktop.DBus.ListNames"]);
      for (const name of names.match(/:1\.\d+/g) ?? []) {
        const owner = await gdbus(["--dest", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
          "org.freedesktop.DBus.GetConnectionUnixProcessID", name]).catch(() => "");
        if (Number(owner.match(/uint32 (\d+)/)?.[1]) !== pid) continue;
        const layout = await gdbus(["--dest", name, "-o", MENU_PATH, "-m", "com.canonical.dbusmenu.GetLayout",
          "--", "0", "-1", "[]"]).catch(() => null);
        if (layout) return name;
      }
      return null;
    }, { ms, every: 300 });
    return new TrayMenu(dest);
  }

  constructor(dest) {
    this.dest = dest;
  }

  async items() {
    const text = await gdbus(["--dest", this.dest, "-o", MENU_PATH, "-m", "com.canonical.dbusmenu.GetLayout", "--",
      "0", "-1", "[]"]);
    return parseLayout(text).filter((item) => item.type !== "separator");
  }

  /** The menu as {status, toggle, open, quit}, each {id, label, enabled}, by position. */
  async menu() {
    const [status, toggle, open, quit] = await this.items();
    return { status, toggle, open, quit };
  }

  /** A text property of the StatusNotifierItem ("Title" is the tooltip). */
  async itemText(property) {
    const text = await gdbus(["--dest", this.dest, "-o", ITEM_PATH, "-m", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", property]);
    const match = text.match(/<'((?:[^'\\]|\\.)*)'>/);
    return match ? unquote(match[1]) : null;
  }

  /** Clicks the icon itself as a panel does: `Activate` for a left click, `SecondaryActivate` for a middle one. */
  async activate(method = "Activate") {
    await gdbus(["--dest", this.dest, "-o", ITEM_PATH, "-m", `org.kde.StatusNotifierItem.${method}`, "0", "0"]);
  }

  /** Whether a left click is meant to open the menu (the item's `ItemIsMenu`). */
  async itemIsMenu() {
    const text = await gdbus(["--dest", this.dest, "-o", ITEM_PATH, "-m", "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem", "ItemIsMenu"]);
    return /<true>/.test(text);
  }

  tooltip() {
    return this.itemText("Title");
  }

  /** Activates a menu item as a panel does when it is clicked. */
  async click(id) {
    await gdbus(["--dest", this.dest, "-o", MENU_PATH, "-m", "com.canonical.dbusmenu.Event", "--", String(id),
      '"clicked"', "<int32 0>", "0"]);
  }

  /** Waits until the status line satisfies `test` (a string or RegExp); returns the menu. */
  waitStatus(test, ms = 15000) {
    return waitFor(`the tray status ${test}`, async () => {
      const menu = await this.menu();
      const label = menu.status?.label ?? "";
      return (typeof test === "string" ? label === test : test.test(label)) ? menu : false;
    }, { ms });
  }
}
