// Result pages of the engines in their own layouts and link forms: the
// DuckDuckGo HTML and lite layouts (results behind "/l/?uddg=" redirects,
// advertisements behind "y.js"), Bing web (".b_algo" items whose links are
// "/ck/a?...&u=a1<base64>" trackers, absolute or site-relative, or direct),
// Bing Images (".iusc" tiles with an "m" JSON attribute and a size label)
// and Google web (".g" blocks with direct links).

const escapeHtml = (text) =>
  String(text).replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');

// A fixed, query-independent hex token in place of the engines' tracking ids.
const token = (n) => (0x5eed00 + n * 7919).toString(16).padStart(8, '0');

const base64url = (text) => Buffer.from(text, 'utf8').toString('base64url');

// Query words in the snippet shown in bold, as the engines do.
function snippetHtml(snippet, words) {
  return escapeHtml(snippet)
    .split(' ')
    .map((piece) => (words.includes(piece.toLocaleLowerCase()) ? `<b>${piece}</b>` : piece))
    .join(' ');
}

function document(title, body) {
  return `<!DOCTYPE html>\n<html><head><title>${escapeHtml(title)}</title></head>\n<body>\n${body}\n</body></html>\n`;
}

const ddgRedirect = (url, n) => `//duckduckgo.com/l/?uddg=${encodeURIComponent(url)}&amp;rut=${token(n)}`;

const DDG_ADS = [
  { title: 'Shop Deals - Official Store', domain: 'shop.example' },
  { title: 'Compare Prices Online', domain: 'prices.example' },
];

const ddgAdHref = (ad, n) =>
  `https://duckduckgo.com/y.js?ad_domain=${ad.domain}&amp;ad_provider=bingv7aa&amp;ad_type=txad&amp;` +
  `u3=${encodeURIComponent(`https://www.bing.com/aclick?ld=${token(n)}`)}`;

function ddgHtmlResult({ title, href, snippet, shown }, ad) {
  return `<div class="result results_links results_links_deep ${ad ? 'result--ad' : 'web-result'}">
 <div class="links_main links_deep result__body">
  <h2 class="result__title"><a rel="nofollow" class="result__a" href="${href}">${escapeHtml(title)}</a></h2>
  <div class="result__extras"><div class="result__extras__url"><a class="result__url" href="${href}">${escapeHtml(shown)}</a></div></div>
  <a class="result__snippet" href="${href}">${snippet}</a>
  <div class="clear"></div>
 </div>
</div>`;
}

function ddgLiteResult({ title, href, snippet, shown }, ad, n) {
  return `<tr${ad ? ' class="result-sponsored"' : ''}><td valign="top">${ad ? '' : `${n}.&nbsp;`}</td><td><a rel="nofollow" href="${href}" class="result-link">${escapeHtml(title)}</a></td></tr>
<tr><td>&nbsp;&nbsp;&nbsp;</td><td class="result-snippet">${snippet}</td></tr>
<tr><td>&nbsp;&nbsp;&nbsp;</td><td><span class="link-text">${escapeHtml(shown)}</span></td></tr>
<tr><td>&nbsp;</td><td>&nbsp;</td></tr>`;
}

// DuckDuckGo, `layout` "html" or "lite". `kind`: "results" (advertisements
// first, then the results), "ads-only", "no-results" or "no-more-results".
export function duckduckgoPage(layout, query, words, results, kind) {
  const ads =
    kind === 'no-results' || kind === 'no-more-results'
      ? []
      : DDG_ADS.map((ad, i) => ({ title: ad.title, href: ddgAdHref(ad, i), snippet: `Ad · ${ad.domain}`, shown: ad.domain }));
  const items =
    kind === 'results'
      ? results.map((r, i) => ({ title: r.title, href: ddgRedirect(r.url, i), snippet: snippetHtml(r.snippet ?? '', words), shown: r.url }))
      : [];
  const title = `${query} at DuckDuckGo`;
  if (layout === 'lite') {
    const rows = [...ads.map((a) => ddgLiteResult(a, true, 0)), ...items.map((r, i) => ddgLiteResult(r, false, i + 1))];
    const tail =
      kind === 'no-results'
        ? '<tr><td class="no-results">No results.</td></tr>'
        : kind === 'no-more-results'
          ? '<tr><td>No more results.</td></tr>'
          : '';
    return document(title, `<form action="/lite/" method="post"><input class="query" type="text" name="q" value="${escapeHtml(query)}"></form>\n<table border="0">\n${rows.join('\n')}\n${tail}\n</table>`);
  }
  const blocks = [...ads.map((a) => ddgHtmlResult(a, true)), ...items.map((r) => ddgHtmlResult(r, false))];
  const tail =
    kind === 'no-results'
      ? '<div class="result result--no-result"><div class="no-results">No results.</div></div>'
      : kind === 'no-more-results'
        ? '<div class="result"><div class="result__body">No more results.</div></div>'
        : '';
  return document(title, `<div id="links" class="results">\n${blocks.join('\n')}\n${tail}\n</div>`);
}

// Bing's link forms, taken in turn: an absolute tracker, a site-relative
// tracker, the address itself.
function bingHref(url, n) {
  const tracker = `/ck/a?!&amp;&amp;p=${token(n)}&amp;u=a1${base64url(url)}&amp;ntb=1`;
  if (n % 3 === 0) return `https://www.bing.com${tracker}`;
  if (n % 3 === 1) return tracker;
  return escapeHtml(url);
}

export function bingPage(query, words, results) {
  const ad = `<li class="b_ad"><ul><li class="b_adTop"><h2><a href="https://www.bing.com/aclk?ld=${token(99)}">Sponsored: Shop Deals</a></h2><div class="b_caption"><p>Ad · shop.example</p></div></li></ul></li>`;
  const items = results.map(
    (r, i) =>
      `<li class="b_algo" data-id=""><div class="b_tpcn"><a class="tilk" href="${bingHref(r.url, i)}"><div class="tptt">${escapeHtml(r.url)}</div></a></div>` +
      `<h2><a href="${bingHref(r.url, i)}" h="ID=SERP,${5000 + i}.1">${escapeHtml(r.title)}</a></h2>` +
      `<div class="b_caption"><p class="b_lineclamp2">${snippetHtml(r.snippet ?? '', words)}</p></div></li>`,
  );
  const body =
    results.length === 0
      ? `<li class="b_no"><h1>There are no results for <strong>${escapeHtml(query)}</strong></h1></li>`
      : [ad, ...items].join('\n');
  return document(`${query} - Search`, `<ol id="b_results">\n${body}\n</ol>`);
}

// One tile: the "m" JSON (HTML-escaped into the attribute) and, after it,
// the size label. A tile may give its own raw "m" text or label.
function bingImageTile(image, n) {
  const m =
    image.m ??
    JSON.stringify({
      cid: token(n),
      purl: image.page,
      murl: image.image,
      turl: image.thumbnail,
      md5: token(n),
      shkey: '',
      t: image.title,
      mid: token(n + 1),
      desc: image.desc ?? '',
    });
  const label = image.size ?? '';
  return `<li data-idx="${n + 1}"><div class="iuscp isv"><div class="imgpt"><a class="iusc" style="height:160px;width:240px" m="${escapeHtml(m)}" mad="{}" href="/images/search?view=detailV2&amp;id=${token(n)}"><div class="img_cont hoff"><img class="mimg" src="${escapeHtml(image.thumbnail ?? '')}" alt="${escapeHtml(image.title ?? '')}"></div></a>` +
    `<div class="img_info hon"><span class="nowrap" aria-label="${escapeHtml(label)}">${escapeHtml(label)} · jpeg</span></div></div>` +
    `<div class="infnmpt"><div class="infopt"><a class="inflnk" aria-label="Image result for ${escapeHtml(image.title ?? '')}" href="${escapeHtml(image.page ?? '')}">${escapeHtml(image.title ?? '')}</a></div></div></div></li>`;
}

export function bingImagesPage(query, images) {
  const body =
    images.length === 0
      ? `<div id="b_content"><div class="no_results"><h1>There are no results for <strong>${escapeHtml(query)}</strong></h1></div></div>`
      : `<div id="mmComponent_images_1"><ul class="dgControl_list">\n${images.map(bingImageTile).join('\n')}\n</ul></div>`;
  return document(`${query} - Bing images`, body);
}

export function googlePage(query, words, results) {
  const items = results.map(
    (r) =>
      `<div class="g"><div class="yuRUbf"><a href="${escapeHtml(r.url)}" jsname="UWckNb"><h3 class="LC20lb">${escapeHtml(r.title)}</h3><cite>${escapeHtml(r.url)}</cite></a></div>` +
      `<div class="VwiC3b">${snippetHtml(r.snippet ?? '', words)}</div></div>`,
  );
  const body =
    results.length === 0
      ? `<div id="topstuff"><p role="heading">Your search - <b>${escapeHtml(query)}</b> - did not match any documents.</p></div>`
      : `<div id="tads"><div class="uEierd"><a href="https://www.googleadservices.com/pagead/aclk?sa=L&amp;ai=${token(7)}">Sponsored · Shop Deals</a></div></div>\n<div id="rso">\n${items.join('\n')}\n</div>`;
  return document(`${query} - Google Search`, `<div id="search">\n${body}\n</div>`);
}

// An access-check page carrying `marker` where the engines put it: a script
// address for paths, a class otherwise.
export function challengePage(marker) {
  const carrier = marker.includes('/') || marker.endsWith('.js') ? `<script src="${escapeHtml(marker)}"></script>` : `<div class="${escapeHtml(marker)}"></div>`;
  return document('Are you a robot?', `${carrier}\n<p>Please confirm that this search was made by a human.</p>`);
}

export function statusPage(status, reason) {
  return document(`${status} ${reason}`, `<h1>${status} ${escapeHtml(reason)}</h1>`);
}
