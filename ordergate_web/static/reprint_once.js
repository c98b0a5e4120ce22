// One click, one label: the confirmation's button is disabled once the
// form is sent, until the reply's page comes.
"use strict";
(function () {
  const form = document.getElementById("reprint-form");
  if (!form) return;
  form.addEventListener("submit", function (event) {
    const button = form.querySelector("button[type=submit]");
    if (button.disabled) { event.preventDefault(); return; }
    button.disabled = true;
  });
})();
