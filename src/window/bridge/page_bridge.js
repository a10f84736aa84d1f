// The script of the page's world, which gives the program's own pages window.__YELT_BRIDGE__ and
// hands each call, as a JSON text in a DOM event on the page's window, to the backend's own
// script world, which posts it to the shell and hands the answer text back the same way.
// Compiled into the program (window/bridge/page_bridge_script.hpp) without these first comment
// lines. Tokens: @CALL_EVENT@, @ANSWER_EVENT@ and @CLOSE_EVENT@, each replaced by the backend
// with a JSON literal.
(() => {
  "use strict";
  if (window.top !== window || location.protocol !== "yelt:" || location.host !== "localhost") {
    return;
  }
  const callEvent = @CALL_EVENT@;
  const answerEvent = @ANSWER_EVENT@;
  const closeEvent = @CLOSE_EVENT@;
  // Calls handed to the bridge's world, by their number, until their answer is in.
  const waiting = new Map();
  let lastCall = 0;
  window.addEventListener(answerEvent, (event) => {
    if (typeof event.detail !== "string") {
      return;
    }
    const answer = JSON.parse(event.detail);
    const call = waiting.get(answer.call);
    if (!call) {
      return;
    }
    waiting.delete(answer.call);
    if (typeof answer.failed === "string") {
      call.reject(answer.failed);
    } else {
      call.resolve(answer.text);
    }
  });
  // Settles as the channel's own postMessage would: with the shell's answer text, or an empty
  // text when the call was dropped.
  const post = (command, payload) =>
    new Promise((resolve, reject) => {
      lastCall += 1;
      waiting.set(lastCall, { resolve, reject });
      const detail = JSON.stringify({ call: lastCall, command, payload });
      window.dispatchEvent(new CustomEvent(callEvent, { detail }));
    });
  // Subscriptions by the id the shell gave them.
  const listeners = new Map();
  const invoke = (command, payload) => {
    const body = JSON.stringify(payload === undefined ? {} : payload);
    return post(String(command), body).then((text) => {
      if (typeof text !== "string" || text === "") {
        return new Promise(() => {});
      }
      const answer = JSON.parse(text);
      if (answer.ok) {
        return answer.value;
      }
      throw answer.value;
    });
  };
  // Events the shell sent to a subscription whose id has not reached this page yet: the answer to
  // a subscription and the first event for it may arrive in either order. Ids are never reused,
  // so one this page was told of is never kept for.
  const early = new Map();
  const told = new Set();
  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      told.add(id);
      listeners.set(id, { event, handler });
      const waiting = early.get(id) || [];
      early.delete(id);
      for (const payload of waiting) {
        dispatch(event, payload, id);
      }
      return id;
    });
  const unlisten = (event, id) => {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  };
  // Hands an event to the subscription `id`, or to every subscription of the event when `id`
  // is null. True when a handler received it, or will once the subscription's answer is in.
  const dispatch = (event, payload, id) => {
    if (id !== null && !told.has(id)) {
      early.set(id, [...(early.get(id) || []), payload]);
      return true;
    }
    let delivered = false;
    for (const [listenerId, listener] of [...listeners]) {
      if (listener.event !== event || (id !== null && id !== listenerId)) {
        continue;
      }
      delivered = true;
      try {
        listener.handler({ event, id: listenerId, payload });
      } catch (error) {
        console.error(error);
      }
    }
    return delivered;
  };
  Object.defineProperty(window, "__YELT_BRIDGE__", {
    value: Object.freeze({ invoke, listen, unlisten, dispatch, closeEvent }),
    enumerable: false, configurable: false, writable: false,
  });
})();
