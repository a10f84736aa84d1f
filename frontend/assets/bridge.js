// The page's side of the shell's bridge. The shell injects `window.__YELT_BRIDGE__` into its own
// pages before they run; this module is the one place the interface reaches it from.

const shell = () => {
  const bridge = window.__YELT_BRIDGE__;
  if (!bridge) {
    throw new Error("The Yelt shell bridge is not available on this page.");
  }
  return bridge;
};

// Calls a command of the shell: an own command by its name ("finish_quit") or a plugin command
// as "plugin:<plugin>|<command>". Resolves with the command's result, rejects with its error.
export function invoke(command, payload = {}) {
  try {
    return shell().invoke(command, payload);
  } catch (error) {
    return Promise.reject(error);
  }
}

// Listens to a shell event; resolves with a function that ends the subscription.
export async function listen(event, handler) {
  const bridge = shell();
  const id = await bridge.listen(event, handler);
  return () => unlisten(event, id);
}

export function unlisten(event, id) {
  return shell().unlisten(event, id);
}

// The event a window's close request reaches its page as.
export function closeRequestedEvent() {
  return shell().closeEvent;
}
