import { closeRequestedEvent, invoke, listen } from "./bridge.js";

const root = document.getElementById("root");

const heading = document.createElement("h1");
heading.className = "product";
heading.textContent = "Yelt";

const recovery = document.createElement("ul");
recovery.className = "recovery";
recovery.setAttribute("aria-label", "Recovery messages");

root.append(heading, recovery);

function showRecovery(messages) {
  for (const text of Array.isArray(messages) ? messages : []) {
    const item = document.createElement("li");
    item.textContent = String(text);
    recovery.append(item);
  }
}

function showProblem(error) {
  const item = document.createElement("li");
  item.className = "problem";
  item.textContent = typeof error === "string" ? error : String(error?.message ?? error);
  recovery.append(item);
}

async function start() {
  // Subscriptions first, so that nothing sent while the page starts is missed.
  await Promise.all([
    listen("yelt:original-save-recovery", (event) => showRecovery(event.payload)),
    // The shell holds a quit back until the interface has flushed its work; this page has
    // nothing of its own to flush.
    listen("yelt:quit-requested", () => invoke("finish_quit").catch(showProblem)),
    listen(closeRequestedEvent(), () => invoke("plugin:window|destroy").catch(showProblem)),
  ]).catch(showProblem);

  try {
    const version = await invoke("plugin:app|version");
    heading.textContent = `Yelt ${version}`;
  } catch (error) {
    showProblem(error);
  }
}

start();
