// The printers' state in the header, asked again every few seconds.
"use strict";
(function () {
  const list = document.getElementById("printers");
  if (!list) return;
  const seconds = Number(list.dataset.seconds) || 5;

  function show(states) {
    list.replaceChildren(...states.map(function (printer) {
      const item = document.createElement("li");
      item.className = "state-" + printer.level;
      item.textContent = printer.name + ": " + printer.state;
      return item;
    }));
  }

  function ask() {
    fetch(list.dataset.url, {cache: "no-store"})
      .then(function (response) { return response.ok ? response.json() : Promise.reject(response.status); })
      .then(show)
      .catch(function () { show([{name: "printers", state: "unknown (the page's server does not answer)", level: "unknown"}]); })
      .finally(function () { setTimeout(ask, seconds * 1000); });
  }
  ask();
})();
