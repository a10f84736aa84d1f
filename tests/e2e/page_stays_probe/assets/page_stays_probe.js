// An interface page that needs a few seconds to flush its work when it hears the quit request
// or the window's close request, as the real interface does. Until "Flush on quit" is pressed it
// only notes each request it hears and keeps the program running (a quit that is held); from
// then on it flushes for five seconds (following an attachment link after two), saves the
// workspace, and finishes the quit. Its buttons follow links that never replace the page. Every outcome is a
// line of text that the end-to-end test reads through the accessibility bus.
//
// Opened anywhere but the main window's start (the address then says where from), it only says
// that it is there, and whether it has the bridge, and calls through it if it has.
const bridge = window.__YELT_BRIDGE__;
const log = document.getElementById("log");
const from = new URLSearchParams(window.location.search).get("from");
// The test's loopback site (tests/e2e/page_stays_server.py).
const site = "http://127.0.0.1:14731";
const secureSite = "https://127.0.0.1:14732";

function note(text) {
  const line = document.createElement("p");
  line.textContent = text;
  log.append(line);
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Runs the script of the program's own origin that the consent page asks for too; it says "ran"
// only when the script itself ran this time.
function loadOwnScript() {
  return new Promise((done) => {
    window.ownScriptRan = false;
    const script = document.createElement("script");
    script.onload = () => done(window.ownScriptRan ? "ran" : "loaded");
    script.onerror = () => done("refused");
    script.src = "/assets/own_script.js";
    document.head.append(script);
  });
}

function errorText(error) {
  return typeof error === "string" ? error : JSON.stringify(error);
}

function follow(address) {
  window.location.href = address;
}

async function strayPage() {
  note(`page at ?from=${from}: bridge ${bridge ? "yes" : "no"}`);
  if (!bridge) {
    return;
  }
  try {
    const size = await bridge.invoke("plugin:window|inner_size");
    await bridge.invoke("export_text", { name: `stray-${from}.txt`, content: JSON.stringify(size) });
    note(`page at ?from=${from}: calls answered`);
  } catch (error) {
    note(`page at ?from=${from}: call refused: ${errorText(error)}`);
  }
}

async function mainPage() {
  const heard = { quit: 0, close: 0 };
  let flushing = false;
  let flushOnRequest = false;

  async function flush(request) {
    if (flushing) {
      return;
    }
    flushing = true;
    note(`flushing after the ${request} request`);
    await pause(2000);
    // A link to an attachment in the middle of the flush: the page stays and goes on.
    follow(`${site}/attachment?during-flush=${request}`);
    note("followed an attachment link");
    await pause(3000);
    try {
      const data = JSON.stringify({ schemaVersion: 1, tenantId: "probe", saved: request });
      await bridge.invoke("save_workspace", { data });
      note("saved");
    } catch (error) {
      note(`save failed: ${errorText(error)}`);
    } finally {
      await bridge.invoke("finish_quit");
    }
  }

  function requested(request) {
    if (flushOnRequest) {
      return flush(request);
    }
    heard[request] += 1;
    note(`${request} heard ${heard[request]}`);
    return undefined;
  }

  document.getElementById("attachment").addEventListener("click", () => {
    follow(`${site}/attachment`);
  });
  document.getElementById("download").addEventListener("click", () => {
    const link = document.createElement("a");
    link.download = "file.bin";
    link.href = `${site}/file.bin`;
    document.body.append(link);
    link.click();
  });
  document.getElementById("no-content").addEventListener("click", () => {
    follow(`${site}/no-content`);
  });
  document.getElementById("hang").addEventListener("click", () => {
    follow(`${site}/hang`);
  });
  document.getElementById("refused").addEventListener("click", () => {
    // The port after the test site's two, where nothing listens: the load fails at once.
    follow("http://127.0.0.1:14733/");
  });
  document.getElementById("flush").addEventListener("click", () => {
    flushOnRequest = true;
    note("will flush");
  });
  // Main runs the program's script before the consent window opens and asks for the same
  // address: the copy that main's load leaves in the web process's memory cache, which the
  // consent window shares, must not reach that page without the scheme's handler.
  document.getElementById("consent").addEventListener("click", async () => {
    note(`own script before consent: ${await loadOwnScript()}`);
    window.open(`${secureSite}/consent`, "_blank");
    note("consent asked");
  });
  document.getElementById("version").addEventListener("click", async () => {
    try {
      note(`version ${await bridge.invoke("plugin:app|version")}`);
    } catch (error) {
      note(`version refused: ${errorText(error)}`);
    }
  });
  document.getElementById("own-script").addEventListener("click", async () => {
    note(`own script after consent: ${await loadOwnScript()}`);
  });
  document.getElementById("destroy").addEventListener("click", () => {
    bridge.invoke("plugin:window|destroy").catch((error) => note(`destroy: ${errorText(error)}`));
  });

  try {
    const saved = await bridge.invoke("load_workspace");
    const document_ = typeof saved === "string" ? JSON.parse(saved) : saved;
    note(`loaded: ${document_ && document_.saved ? `saved on ${document_.saved}` : "nothing"}`);
  } catch (error) {
    note(`load failed: ${errorText(error)}`);
  }
  await bridge.listen("yelt:quit-requested", () => requested("quit"));
  await bridge.listen(bridge.closeEvent, () => requested("close"));
  document.getElementById("state").textContent = "page stays probe ready";
}

if (from !== null) {
  strayPage();
} else {
  mainPage().catch((error) => note(`probe failed: ${errorText(error)}`));
}
