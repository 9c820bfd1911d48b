// The main page's dashboard: every 10 s the page is fetched again and what the gateway is
// doing now (the lines of the modems' cards, the gateway's line, the chart, the overview and
// the first modem's lines) is taken from it; the cards' buttons and boxes stay as they are, so
// that a code being typed is kept. The fetch is marked as
// a refresh, so that it does not count as the administrator's activity: the session still
// ends after its idle time. When it has ended, the page is loaded, which shows the notice.
(function () {
  'use strict';
  var IC_INTERVALMS = 10000;
  var SC_PARTS = ['lblStateInfo', 'lblModemStateInfo', 'lblModemState',
    'lblModemCapabilities'];

  function refresh() {
    if (document.hidden || document.getElementById('webmessagetext')) {
      return; // nothing to see, or a message box waits to be read
    }
    var request = new XMLHttpRequest();
    request.open('GET', window.location.href);
    request.setRequestHeader('X-Web-Refresh', '1');
    request.responseType = 'document';
    request.onload = function () {
      if (request.status === 410) {
        window.location.reload();
        return;
      }
      var fresh = request.response;
      if (request.status !== 200 || !fresh || !fresh.getElementById('rgnDashboard')) {
        return;
      }
      var parts = SC_PARTS.slice();
      Array.prototype.forEach.call(fresh.querySelectorAll('[data-refresh]'), function (part) {
        parts.push(part.id);
      });
      parts.forEach(function (id) {
        var now = document.getElementById(id);
        var next = fresh.getElementById(id);
        if (now && next) {
          now.replaceWith(document.importNode(next, true));
        }
      });
    };
    request.send();
  }

  window.setInterval(refresh, IC_INTERVALMS);
}());
