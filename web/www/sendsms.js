// The send page: the characters and SMS of the text as the administrator types, counted as
// the gateway's codec sends it (the GSM 7-bit alphabet with its extension table where the
// text fits it, else UCS2; one SMS up to 160 septets or 70 UTF-16 units, else parts of 153 or
// 67, an escape pair or a surrogate pair never split). The page writes the same line itself
// after every submission, for browsers without script.
(function () {
  'use strict';
  var basic = '@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5' +
    '\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\u00c6\u00e6\u00df\u00c9' +
    ' !"#\u00a4%&\'()*+,-./0123456789:;<=>?\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ' +
    '\u00c4\u00d6\u00d1\u00dc\u00a7\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0';
  var extension = '\f^{}\\[~]|\u20ac';

  // The text as the page joins the lines of its box: CR LF between lines, none after the last.
  function messageText(value) {
    var text = value.replace(/\r\n|\r/g, '\n');
    if (text.charAt(text.length - 1) === '\n') {
      text = text.substring(0, text.length - 1);
    }
    return text.replace(/\n/g, '\r\n');
  }

  // Parts for a text of items of width 1 or 2 (widths), as the codec cuts them.
  function parts(widths, single, part) {
    var total = 0;
    widths.forEach(function (w) { total += w; });
    if (total <= single) { return 1; }
    var count = 0;
    var used = part;
    widths.forEach(function (w) {
      if (used + w > part) { count += 1; used = 0; }
      used += w;
    });
    return count;
  }

  function measure(text) {
    var characters = Array.from(text);
    var septets = [];
    var fits = characters.every(function (c) {
      if (extension.indexOf(c) >= 0) { septets.push(2); return true; }
      if (basic.indexOf(c) >= 0) { septets.push(1); return true; }
      return false;
    });
    if (fits) {
      return { characters: characters.length, sms: parts(septets, 160, 153), unicode: false };
    }
    var units = characters.map(function (c) { return c.length; });
    return { characters: characters.length, sms: parts(units, 70, 67), unicode: true };
  }

  function describe(text, maxParts) {
    var m = measure(text);
    var line = m.characters + ' Zeichen, ' + m.sms + ' SMS';
    if (m.unicode) { line += ' (Unicode)'; }
    if (m.sms > maxParts) {
      line += ' \u2013 zu lang, erlaubt sind h\u00f6chstens ' + maxParts + ' SMS';
    }
    return line;
  }

  document.addEventListener('DOMContentLoaded', function () {
    var memo = document.getElementById('mmoSMSMessage');
    var line = document.getElementById('lblSMSLength');
    if (!memo || !line) { return; }
    var maxParts = Number(line.getAttribute('data-maxparts')) || 1;
    line.setAttribute('aria-live', 'polite');
    var update = function () { line.textContent = describe(messageText(memo.value), maxParts); };
    memo.addEventListener('input', update);
    update();
  });
})();
