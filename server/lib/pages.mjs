// The two web pages of the development server. They are plain pages in Dutch; their wording is
// not part of what the application translates.

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

const STYLE = `
  body { font-family: -apple-system, system-ui, sans-serif; background: #15161a; color: #ececf1; margin: 0; padding: 3rem 1.5rem; }
  main { max-width: 40rem; margin: 0 auto; }
  h1 { font-size: 2rem; margin: 0 0 .5rem; }
  p, li, label { color: #b9bac4; line-height: 1.5; }
  a { color: #7fb4ff; }
  input, button { font: inherit; padding: .35rem .6rem; }
`;

function page(title, body, script = '') {
  return `<!doctype html>
<html lang="nl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>${STYLE}</style>
</head>
<body>
<main>
${body}
</main>${script ? `\n<script>${script}</script>` : ''}
</body>
</html>
`;
}

export function participantPage(productionName) {
  return page(productionName, `<h1>${escapeHtml(productionName)}</h1>
<p>Welkom. Je bent verbonden met deze Velkora-productie.</p>`);
}

const INTERNET_STATES = { local: 'alleen lokaal', connecting: 'verbinden…', online: 'online', error: 'niet verbonden' };

// The key stays out of the page itself: the script takes it from the page's own address.
const ADMIN_SCRIPT = `
document.getElementById('rename').addEventListener('submit', async (event) => {
  event.preventDefault();
  const key = new URLSearchParams(location.search).get('key') || '';
  const note = document.getElementById('note');
  const response = await fetch('/api/production', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + key },
    body: JSON.stringify({ name: document.getElementById('name').value }),
  }).catch(() => null);
  if (response && response.ok) { location.reload(); return; }
  const answer = response ? await response.json().catch(() => ({})) : {};
  note.textContent = answer.error || 'Opslaan mislukt.';
});
`;

export function adminPage({ productionName, localUrls, internet }) {
  const links = localUrls.map((url) => `<li><a href="${escapeHtml(url)}">${escapeHtml(url)}</a></li>`).join('\n');
  const state = INTERNET_STATES[internet.state] ?? internet.state;
  const publicLink = internet.publicUrl ? ` · <a href="${escapeHtml(internet.publicUrl)}">${escapeHtml(internet.publicUrl)}</a>` : '';
  return page(`Beheer · ${productionName}`, `<h1>${escapeHtml(productionName)}</h1>
<p>Beheer van de Velkora-server.</p>
<h2>Deelnemerslinks</h2>
<ul>
${links}
</ul>
<h2>Internet</h2>
<p>${escapeHtml(state)}${publicLink}</p>
<h2>Productie</h2>
<form id="rename">
<label for="name">Naam</label>
<input id="name" name="name" maxlength="200" value="${escapeHtml(productionName)}">
<button type="submit">Opslaan</button>
<p id="note" role="status"></p>
</form>`, ADMIN_SCRIPT);
}
