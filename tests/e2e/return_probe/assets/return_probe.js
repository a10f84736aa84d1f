// An interface page that flushes its work when it hears the quit request or the window's close
// request, as the real interface does: it notes what it heard, takes two seconds, puts down an
// export named for the request (which the end-to-end tests look for once the program has ended)
// and finishes the quit. Its buttons send it to an outside page that comes straight back, open
// the Save dialog, open a consent window and destroy the main window. Every outcome is a line of
// text that the tests read through the accessibility bus.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");
// The test's loopback site (tests/e2e/return_server.py).
const site = "http://127.0.0.1:14741";
const secureSite = "https://127.0.0.1:14742";

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

function errorText(error) {
  return typeof error === "string" ? error : JSON.stringify(error);
}

// A document that the web view shows again as it was, instead of loading it anew, says so: its
// script does not run again.
window.addEventListener("pageshow", (event) => {
  if (event.persisted) {
    note("shown again as it was");
  }
});

let flushing = false;
async function flush(request) {
  note(`${request} heard`);
  if (flushing) {
    return;
  }
  flushing = true;
  await pause(2000);
  try {
    await bridge.invoke("export_text", { name: `flushed-${request}.txt`, content: "flushed" });
    note("flushed");
  } catch (error) {
    note(`flush failed: ${errorText(error)}`);
  } finally {
    await bridge.invoke("finish_quit");
  }
}

document.getElementById("away").addEventListener("click", () => {
  window.location.href = `${site}/away`;
});
document.getElementById("save").addEventListener("click", async () => {
  note("save asked");
  try {
    const sessionId = await bridge.invoke("begin_original_save", {
      name: "original.bin",
      sha256: "0".repeat(64),
      byteLength: 16,
    });
    note(sessionId === null ? "save: cancelled" : "save: staged");
  } catch (error) {
    note(`save: error: ${errorText(error)}`);
  }
});
document.getElementById("consent").addEventListener("click", () => {
  window.open(`${secureSite}/consent`, "_blank");
  note("consent asked");
});
document.getElementById("destroy").addEventListener("click", () => {
  bridge.invoke("plugin:window|destroy").catch((error) => note(`destroy: ${errorText(error)}`));
});

(async () => {
  await bridge.listen("yelt:quit-requested", () => flush("quit"));
  await bridge.listen(bridge.closeEvent, () => flush("close"));
  // How this document was reached: "navigate" at the start, "back_forward" when it was loaded
  // anew on the way back from another page.
  const [entry] = performance.getEntriesByType("navigation");
  document.getElementById("state").textContent =
    `return probe ready: ${entry ? entry.type : "unknown"}`;
})().catch((error) => note(`probe failed: ${errorText(error)}`));
