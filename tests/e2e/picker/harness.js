// Checks of the picker page (served by the shell's picker scheme) and of the interface's side of
// the exchange (against a stand-in frame). Every check is reported to the test program as
// {name, ok, detail}; {done: true} ends the run.
import {
  DRIVE_PICKER_LOAD_FAILED,
  DRIVE_SELECTION_EXPIRED,
  DRIVE_SELECTION_INVALID,
  DRIVE_SELECTION_TIMED_OUT,
  MAX_DRIVE_SELECTION_MS,
  isPickerFrameMessage,
  pickerFrameAddress,
  selectDriveFiles,
  selectionTimeout,
  validFileIds,
} from "./picker-client.js";

const PICKER_PAGE = "yelt-picker://localhost/google-drive-picker.html";
const STAND_IN = "yelt-test://localhost/stand-in.html";
const LOAD_ERROR = "Google Picker could not be loaded. Try again.";

const report = (message) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(message));
const check = (name, ok, detail = "") => report({ name, ok: Boolean(ok), detail: String(detail) });
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Every message this window receives, in order of arrival.
const inbox = [];
const waiters = [];
window.addEventListener("message", (event) => {
  const entry = { source: event.source, origin: event.origin, data: event.data };
  inbox.push(entry);
  for (const waiter of [...waiters]) {
    if (waiter.test(entry)) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(entry);
    }
  }
});
const waitFor = (test) => {
  const found = inbox.find(test);
  return found ? Promise.resolve(found) : new Promise((resolve) => waiters.push({ test, resolve }));
};
const fromFrame = (frame, type) => (entry) =>
  entry.source === frame.contentWindow && entry.data && entry.data.type === type;

let frameCount = 0;
function addFrame(src, sandboxed) {
  const frame = document.createElement("iframe");
  frame.id = `frame-${++frameCount}`;
  if (sandboxed) {
    frame.setAttribute("sandbox", "allow-scripts");
  }
  frame.src = src;
  document.body.append(frame);
  return frame;
}

async function pickerPageChecks() {
  // Ready, then an init from another window of the page, then the parent's own.
  const first = addFrame(PICKER_PAGE, true);
  const helper = addFrame("yelt-test://localhost/helper.html", false);
  const ready = await waitFor(fromFrame(first, "yelt-picker-ready"));
  check("the page posts a bare ready message from an opaque origin",
    same(ready.data, { type: "yelt-picker-ready" }) && ready.origin === "null",
    `${JSON.stringify(ready.data)} from ${ready.origin}`);

  await waitFor((entry) => entry.source === helper.contentWindow && entry.data?.type === "helper-ready");
  const foreign = { type: "yelt-picker-init", nonce: "from-another-window", session: {}, origin: "x" };
  helper.contentWindow.postMessage({ forward: foreign, frameId: first.id }, "*");
  await waitFor((entry) => entry.source === helper.contentWindow && entry.data?.type === "helper-forwarded");
  const session = { appId: "app-1", developerKey: "key-1", oauthToken: "token-1" };
  first.contentWindow.postMessage({ type: "yelt-picker-init", nonce: "nonce-a", session, origin: location.origin }, "*");
  const failed = await waitFor(fromFrame(first, "yelt-picker-error"));
  check("without Google's loader the init gets the error reply with its nonce, fields in order",
    JSON.stringify(failed.data) === JSON.stringify({ type: "yelt-picker-error", nonce: "nonce-a", message: LOAD_ERROR }),
    JSON.stringify(failed.data));

  // Things that are not an init, then two inits at once: only the first counts.
  const second = addFrame(PICKER_PAGE, true);
  await waitFor(fromFrame(second, "yelt-picker-ready"));
  for (const noise of [null, 0, "", false, "yelt-picker-init", { type: "yelt-picker-initial", nonce: "noise" }]) {
    second.contentWindow.postMessage(noise, "*");
  }
  second.contentWindow.postMessage({ type: "yelt-picker-init", nonce: "nonce-b1", session, origin: location.origin }, "*");
  second.contentWindow.postMessage({ type: "yelt-picker-init", nonce: "nonce-b2", session, origin: location.origin }, "*");
  const secondFailed = await waitFor(fromFrame(second, "yelt-picker-error"));
  check("the first init that passes the tests is the one answered", secondFailed.data.nonce === "nonce-b1",
    JSON.stringify(secondFailed.data));

  // An init without a session, with a nonce that is not a text; its answer comes after any
  // answer the earlier frames could still have sent.
  const third = addFrame(PICKER_PAGE, true);
  await waitFor(fromFrame(third, "yelt-picker-ready"));
  const oddNonce = { n: [1, "two", null] };
  third.contentWindow.postMessage({ type: "yelt-picker-init", nonce: oddNonce }, "*");
  const thirdFailed = await waitFor(fromFrame(third, "yelt-picker-error"));
  check("an init without session gets the error reply carrying its nonce unchanged",
    same(thirdFailed.data, { type: "yelt-picker-error", nonce: oddNonce, message: LOAD_ERROR }),
    JSON.stringify(thirdFailed.data));

  const answers = (frame) => inbox.filter((entry) => entry.source === frame.contentWindow);
  check("a second init is ignored", answers(second).length === 2 &&
    !inbox.some((entry) => entry.data?.nonce === "nonce-b2"), JSON.stringify(answers(second).map((e) => e.data)));
  check("an init from another window is ignored", answers(first).length === 2 &&
    !inbox.some((entry) => entry.data?.nonce === "from-another-window"), JSON.stringify(answers(first).map((e) => e.data)));
  for (const frame of [first, helper, second, third]) {
    frame.remove();
  }
}

const liveSession = () => ({
  appId: "app-1",
  developerKey: "key-1",
  oauthToken: "token-1",
  expiresAt: Date.now() + 60000,
  extra: "kept",
});

const standIn = (scenario) => ({ frameAddress: () => `${STAND_IN}#${scenario}` });

async function outcome(promise) {
  try {
    return { ids: await promise };
  } catch (error) {
    return { error: error instanceof Error ? error.message : `not an Error: ${error}` };
  }
}

async function interfaceChecks() {
  check("the frame's address inside and outside the shell",
    pickerFrameAddress(true) === PICKER_PAGE && pickerFrameAddress(false) === "/google-drive-picker.html");

  const table = [
    ["echo-init", { ids: ["init-ok"] }],
    ["result-1000", { ids: Array.from({ length: 1000 }, (_, i) => `file_${i}-x`) }],
    ["result-empty", { ids: [] }],
    ["result-1001", { error: DRIVE_SELECTION_INVALID }],
    ["bad-id-space", { error: DRIVE_SELECTION_INVALID }],
    ["bad-id-long", { error: DRIVE_SELECTION_INVALID }],
    ["bad-id-type", { error: DRIVE_SELECTION_INVALID }],
    ["not-array", { error: DRIVE_SELECTION_INVALID }],
    ["error", { error: DRIVE_PICKER_LOAD_FAILED }],
    ["double-ready", { ids: ["inits-1"] }],
  ];
  for (const [scenario, expected] of table) {
    const got = await outcome(selectDriveFiles(liveSession(), standIn(scenario)));
    check(`stand-in ${scenario}`, same(got, expected), JSON.stringify(got).slice(0, 200));
  }

  // A reply forged by another window and one with another nonce are both ignored.
  const forged = selectDriveFiles(liveSession(), standIn("forgery"));
  const request = await waitFor((entry) => entry.data?.type === "stand-in-forge-now");
  window.postMessage({ type: "yelt-picker-result", nonce: request.data.nonceToForge, fileIds: ["forged"] }, "*");
  request.source.postMessage({ type: "stand-in-go" }, "*");
  const forgedOutcome = await outcome(forged);
  check("replies from another window or with another nonce are ignored", same(forgedOutcome, { ids: ["right"] }),
    JSON.stringify(forgedOutcome));

  const frameWindow = {};
  check("only messages from the frame's window, from origin null, carrying an object count",
    isPickerFrameMessage({ source: frameWindow, origin: "null", data: {} }, frameWindow) &&
      !isPickerFrameMessage({ source: frameWindow, origin: "yelt-test://localhost", data: {} }, frameWindow) &&
      !isPickerFrameMessage({ source: window, origin: "null", data: {} }, frameWindow) &&
      !isPickerFrameMessage({ source: frameWindow, origin: "null", data: "text" }, frameWindow) &&
      !isPickerFrameMessage({ source: frameWindow, origin: "null", data: null }, frameWindow));
  check("id rule", validFileIds([]) && validFileIds(["a-_Z9"]) && validFileIds(["a".repeat(1000)]) &&
    !validFileIds(["a".repeat(1001)]) && !validFileIds([""]) && !validFileIds(["a/b"]) &&
    !validFileIds(["é"]) && !validFileIds("a") && !validFileIds(null));

  // Expired sessions fail before any frame is made.
  for (const offset of [0, -1, -3600000]) {
    const framesBefore = document.querySelectorAll("iframe").length;
    const now = 1700000000000;
    const selection = selectDriveFiles({ ...liveSession(), expiresAt: now + offset }, { ...standIn("echo-init"), now: () => now });
    const framesAfter = document.querySelectorAll("iframe").length;
    const got = await outcome(selection);
    check(`a session expired by ${-offset} ms fails at once`,
      same(got, { error: DRIVE_SELECTION_EXPIRED }) && framesBefore === framesAfter, JSON.stringify(got));
  }

  check("the timer runs for the remaining time, from 1 ms to 10 minutes",
    selectionTimeout(1000 + 3600000, 1000) === MAX_DRIVE_SELECTION_MS && selectionTimeout(1500, 1000) === 500 &&
      selectionTimeout(1000.25, 1000) === 1 && selectionTimeout(1000 + 600001, 1000) === 600000);

  // The frame, the button, the timer and the focus, with a timer of the test's own.
  const before = document.getElementById("before");
  before.focus();
  const timers = { started: [], cleared: [] };
  const now = Date.now();
  const timed = selectDriveFiles({ ...liveSession(), expiresAt: now + 3600000 }, {
    ...standIn("silent"),
    now: () => now,
    setTimer: (run, ms) => { timers.started.push({ run, ms }); return "timer-1"; },
    clearTimer: (id) => timers.cleared.push(id),
  });
  const frame = document.querySelector("iframe");
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Cancel Drive selection");
  check("the frame is sandboxed to scripts alone and covers the window",
    frame && frame.getAttribute("sandbox") === "allow-scripts" && frame.title === "Select Google Drive files" &&
      frame.style.position === "fixed" && frame.style.zIndex === "10000" && frame.src.startsWith(STAND_IN));
  check("the cancel button lies above the frame and has the focus",
    button && button.style.zIndex === "10001" && button.style.top === "12px" && button.style.right === "12px" &&
      document.activeElement === button);
  check("an hour-long session gets a 600,000 ms timer", timers.started.length === 1 && timers.started[0].ms === 600000,
    JSON.stringify(timers.started.map((t) => t.ms)));
  await waitFor((entry) => frame && entry.source === frame.contentWindow && entry.data?.type === "yelt-picker-ready");
  timers.started[0].run();
  const timedOutcome = await outcome(timed);
  check("the timer fails the selection and everything is cleaned up",
    same(timedOutcome, { error: DRIVE_SELECTION_TIMED_OUT }) && same(timers.cleared, ["timer-1"]) &&
      !frame.isConnected && !button.isConnected && document.activeElement === before, JSON.stringify(timedOutcome));

  // Escape and the Cancel button end with an empty list.
  const escaped = selectDriveFiles(liveSession(), standIn("silent"));
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
  const escapedOutcome = await outcome(escaped);
  check("Escape ends the selection with an empty list", same(escapedOutcome, { ids: [] }) &&
    document.querySelectorAll("iframe").length === 0, JSON.stringify(escapedOutcome));

  const cancelled = selectDriveFiles(liveSession(), standIn("silent"));
  [...document.querySelectorAll("button")].find((b) => b.textContent === "Cancel Drive selection").click();
  const cancelledOutcome = await outcome(cancelled);
  check("the Cancel button ends the selection with an empty list", same(cancelledOutcome, { ids: [] }) &&
    document.querySelectorAll("iframe").length === 0 && document.activeElement === before, JSON.stringify(cancelledOutcome));
}

(async () => {
  try {
    await pickerPageChecks();
    await interfaceChecks();
  } catch (error) {
    check("the checks ran to their end", false, error && error.stack ? error.stack : error);
  }
  report({ done: true });
})();
