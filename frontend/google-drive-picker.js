// Google Drive file selection inside a sandboxed frame with an opaque origin. The page talks to
// its parent only by window messages: it announces itself, takes the first init that its parent
// sends, loads Google's picker and answers with the picked file ids, an empty list on cancel, or
// an error.
(() => {
  "use strict";

  const LOAD_ERROR = "Google Picker could not be loaded. Try again.";
  const FILE_ID = /^[A-Za-z0-9_-]{1,1000}$/;
  const host = window.parent;

  const reply = (type, nonce, fields) => {
    host.postMessage({ type, nonce, ...fields }, "*");
  };

  const pickedIds = (docs) => {
    const ids = docs.map((doc) => (doc ? doc.id : undefined));
    const valid = ids.length > 0 && ids.every((id) => typeof id === "string" && FILE_ID.test(id));
    return valid ? ids : null;
  };

  const showPicker = (session, nonce, origin, fail) => {
    const picker = google.picker;
    const view = new picker.DocsView(picker.ViewId.DOCS);
    view.setIncludeFolders(false);
    view.setSelectFolderEnabled(false);
    const builder = new picker.PickerBuilder();
    builder.addView(view);
    builder.setAppId(session.appId);
    builder.setDeveloperKey(session.developerKey);
    builder.setOAuthToken(session.oauthToken);
    builder.setOrigin(origin);
    builder.enableFeature(picker.Feature.MULTISELECT_ENABLED);
    builder.setCallback((response) => {
      const action = response ? response.action : undefined;
      if (action === picker.Action.CANCEL) {
        reply("yelt-picker-result", nonce, { fileIds: [] });
      } else if (action === picker.Action.PICKED) {
        const ids = Array.isArray(response.docs) ? pickedIds(response.docs) : null;
        if (ids) {
          reply("yelt-picker-result", nonce, { fileIds: ids });
        } else {
          fail();
        }
      }
    });
    builder.build().setVisible(true);
  };

  const start = (session, nonce, origin) => {
    const fail = () => reply("yelt-picker-error", nonce, { message: LOAD_ERROR });
    const loader = document.createElement("script");
    loader.src = "https://apis.google.com/js/api.js";
    loader.onerror = fail;
    loader.onload = () => {
      if (typeof gapi === "undefined" || !gapi) {
        fail();
        return;
      }
      try {
        gapi.load("picker", () => {
          try {
            showPicker(session, nonce, origin, fail);
          } catch {
            fail();
          }
        });
      } catch {
        fail();
      }
    };
    document.head.append(loader);
  };

  const onMessage = (event) => {
    if (event.source !== host || !event.data || event.data.type !== "yelt-picker-init") {
      return;
    }
    window.removeEventListener("message", onMessage);
    const { session, nonce, origin } = event.data;
    start(session, nonce, origin);
  };

  window.addEventListener("message", onMessage);
  host.postMessage({ type: "yelt-picker-ready" }, "*");
})();
