// The page shows new orders by itself: every few seconds it fetches its own
// address again and puts the parts marked data-live (the rows, the counts,
// the paging, the server's health) in place of the shown ones. The filter
// form is never replaced, so text being typed and the scroll position stay.
"use strict";
(function () {
  const seconds = Number((document.getElementById("printers") || {dataset: {}}).dataset.seconds) || 5;

  function replaceLive(text) {
    const fresh = new DOMParser().parseFromString(text, "text/html");
    document.querySelectorAll("[data-live][id]").forEach(function (shown) {
      const part = fresh.getElementById(shown.id);
      if (part) shown.replaceWith(document.importNode(part, true));
    });
  }

  function fetchAgain() {
    fetch(window.location.href, {cache: "no-store", credentials: "same-origin"})
      .then(function (response) { return response.ok ? response.text() : Promise.reject(response.status); })
      .then(replaceLive)
      .catch(function () {})   // the next round asks again; the header says when the page's server is gone
      .finally(function () { setTimeout(fetchAgain, seconds * 1000); });
  }
  setTimeout(fetchAgain, seconds * 1000);
})();
