// Runs the bridge scripts the window layer injects into its pages in node: the page's script
// (src/window/bridge/page_bridge.js, as the GTK backend fills it in) and the script of the
// bridge's own world, each in a context of its own (as WebKit gives each script world its own
// globals), sharing a stand-in for the page's window, which carries their events as WebKit does
// between worlds: a text as it is, an object not at all. Only the bridge's world has the web
// view's message channel.
//
// The shell may send an event for a new subscription before the page has its answer to the
// subscription; the channel here does exactly that, and the listener must still get the event,
// once, after the subscription's promise has its id.
//   node early_event_test.js <print_bridge_script program>
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");

const key = "launch-key-of-the-test";
const printed = (...args) => execFileSync(process.argv[2], args, { encoding: "utf8" });

// The page's window, as each world sees it. Every event detail that crosses is kept, to show
// that the key never leaves the bridge's world.
const windowListeners = [];
const crossed = [];
function worldWindow(world) {
  return {
    addEventListener(type, listener) {
      windowListeners.push({ world, type, listener });
    },
    dispatchEvent(event) {
      for (const entry of windowListeners.filter((entry) => entry.type === event.type)) {
        let detail = event.detail;
        if (entry.world !== world) {
          crossed.push(detail);
          detail = typeof detail === "object" ? null : detail;
        }
        entry.listener({ type: event.type, detail });
      }
      return true;
    },
  };
}

function world(name, extra) {
  const globals = {
    location: { protocol: "yelt:", host: "localhost" },
    console,
    ...worldWindow(name),
    ...extra,
  };
  globals.window = globals;
  globals.top = globals;
  vm.createContext(globals);
  vm.runInContext(
    "globalThis.CustomEvent = class CustomEvent {" +
      " constructor(type, init) { this.type = type; this.detail = init ? init.detail : null; } };",
    globals,
  );
  return globals;
}

const posted = [];
let nextId = 41;
const page = world("page", {});
// The shell's side of the channel: every call is answered as the shell's answer text.
const bridgeWorld = world("bridge", {
  webkit: { messageHandlers: { yelt: { postMessage: (message) => answer(message) } } },
});

function answer(message) {
  posted.push(message);
  assert.deepEqual(Object.keys(message).sort(), ["command", "key", "payload"]);
  assert.equal(message.key, key, "every call carries the launch key");
  assert.equal(typeof message.command, "string");
  assert.equal(typeof message.payload, "string");
  const payload = JSON.parse(message.payload);
  if (message.command === "plugin:event|listen") {
    const id = (nextId += 1);
    // The event for the new subscription reaches the page first, and twice; an event for a
    // subscription this page never made, and one for another event name, come along.
    const bridge = page.__YELT_BRIDGE__;
    bridge.dispatch(payload.event, { step: "early" }, id);
    bridge.dispatch(payload.event, { step: "early again" }, id);
    bridge.dispatch("yelt:other", { step: "other event" }, null);
    return Promise.resolve(JSON.stringify({ ok: true, value: id }));
  }
  if (message.command === "refused") {
    return Promise.resolve(JSON.stringify({ ok: false, value: "not allowed" }));
  }
  if (message.command === "broken") {
    return Promise.reject(new Error("the web view went away"));
  }
  return Promise.resolve(JSON.stringify({ ok: true, value: null }));
}

vm.runInContext(printed("channel", key), bridgeWorld);
vm.runInContext(printed("page"), page);
const bridge = page.__YELT_BRIDGE__;
assert.ok(bridge, "the script gives the page its bridge");
assert.equal(bridgeWorld.__YELT_BRIDGE__, undefined, "the bridge's world gives no page API");

// A call whose promise never settles leaves node with nothing to do: it ends early, which fails.
let finished = false;
process.on("exit", () => {
  if (!finished) {
    console.error("a call of the bridge never settled");
    process.exitCode = 1;
  }
});

(async () => {
  const received = [];
  const handler = (event) => received.push(event);
  const id = await bridge.listen("yelt:quit-requested", handler);
  assert.equal(id, 42);
  assert.deepEqual(posted.map((message) => message.command), ["plugin:event|listen"]);
  assert.deepEqual(JSON.parse(posted[0].payload), { event: "yelt:quit-requested" });
  // Handed over by the time the subscription's promise resolves, in the order sent.
  assert.deepEqual(
    received.map((event) => [event.event, event.id, event.payload.step]),
    [
      ["yelt:quit-requested", 42, "early"],
      ["yelt:quit-requested", 42, "early again"],
    ],
  );

  // Later events go straight to the listener, by id or to every listener of the event; an
  // event held for an id never told to this page is not handed to anyone else.
  assert.equal(bridge.dispatch("yelt:quit-requested", { step: "late" }, 42), true);
  assert.equal(bridge.dispatch("yelt:quit-requested", { step: "to all" }, null), true);
  assert.equal(bridge.dispatch("yelt:quit-requested", { step: "unknown id" }, 99), true);
  assert.deepEqual(
    received.map((event) => event.payload.step),
    ["early", "early again", "late", "to all"],
  );

  await bridge.unlisten("yelt:quit-requested", 42);
  assert.equal(bridge.dispatch("yelt:quit-requested", { step: "after unlisten" }, null), false);
  assert.equal(received.length, 4);

  // Answers in either order reach their own call; a refusal rejects with the shell's value, a
  // failure of the channel with its message.
  const [first, refused, broken, second] = await Promise.allSettled([
    bridge.invoke("first", { n: 1 }),
    bridge.invoke("refused"),
    bridge.invoke("broken"),
    bridge.invoke("second", [2]),
  ]);
  assert.deepEqual(first, { status: "fulfilled", value: null });
  assert.deepEqual(refused, { status: "rejected", reason: "not allowed" });
  assert.deepEqual(broken, { status: "rejected", reason: "the web view went away" });
  assert.deepEqual(second, { status: "fulfilled", value: null });
  assert.deepEqual(JSON.parse(posted.at(-1).payload), [2]);

  // A call handed over as an object, which WebKit would not carry between worlds, posts nothing;
  // nor does one whose command or payload is not a text: only texts reach the program.
  const before = posted.length;
  const handOver = (detail) =>
    page.dispatchEvent(new page.CustomEvent("yelt-bridge:call", { detail }));
  handOver({ call: 99, command: "x", payload: "{}" });
  handOver(JSON.stringify({ call: 98, command: "x", payload: { graph: [{ i: 0 }, { i: 1 }] } }));
  handOver(JSON.stringify({ call: 97, command: ["x"], payload: "{}" }));
  assert.equal(posted.length, before);

  assert.ok(crossed.length > 0, "the worlds spoke through the page's window");
  for (const detail of crossed) {
    assert.equal(typeof detail === "string" && detail.includes(key), false, "the key crossed");
  }
  finished = true;
  console.log("early events reach their listener once its subscription is answered");
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
