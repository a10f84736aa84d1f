// Shows the running version, asks the updater for a newer release and, when one is offered,
// downloads and installs it and restarts the program; shows "up to date" when none is offered,
// and every failure as text. Finishes the quit when the shell asks.
const bridge = window.__YELT_BRIDGE__;

function line(text) {
  const node = document.createElement("p");
  node.textContent = text;
  document.getElementById("root").append(node);
}

async function update() {
  await bridge.listen("yelt:quit-requested", () => bridge.invoke("finish_quit", {}));
  const version = await bridge.invoke("plugin:app|version", {});
  line(`version ${version}`);
  const release = await bridge.invoke("plugin:updater|check", {});
  if (release === null) {
    line("up to date");
    return;
  }
  line(`offered ${release.version} over ${release.currentVersion}`);
  await bridge.invoke("plugin:updater|download_and_install", {});
  line("installed");
  await bridge.invoke("plugin:process|restart", {});
  line("restarting");
}

update().catch((error) => line(`failed: ${error}`));
