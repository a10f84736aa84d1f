// Runs the bridge script the window layer injects into its pages in node, with a stand-in for
// the page's window and the web view's message channel. The shell may send an event for a new
// subscription before the page has its answer to the subscription; the channel here does
// exactly that, and the listener must still get the event, once, after the subscription's
// promise has its id.
//   node early_event_test.js <print_bridge_script program>
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const vm = require("node:vm");

const key = "launch-key-of-the-test";
const script = execFileSync(process.argv[2], [key], { encoding: "utf8" });

const posted = [];
let nextId = 41;
const page = {
  location: { protocol: "yelt:", host: "localhost" },
  console,
  // The shell's side of the channel: every call is answered as the shell's answer text.
  webkit: { messageHandlers: { yelt: { postMessage: (message) => answer(message) } } },
};
page.window = page;
page.top = page;
vm.createContext(page);

function answer(message) {
  posted.push(message);
  assert.equal(message.key, key, "every call carries the launch key");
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
  return Promise.resolve(JSON.stringify({ ok: true, value: null }));
}

vm.runInContext(script, page);
const bridge = page.__YELT_BRIDGE__;
assert.ok(bridge, "the script gives the page its bridge");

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
  console.log("early events reach their listener once its subscription is answered");
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
