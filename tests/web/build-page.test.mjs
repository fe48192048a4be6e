// The page build step: everything inlined into one document, nothing left that needs a file or
// the network, and the generated C++ text matching the document.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../resources/web/build-page.mjs');
const PNG = Buffer.from('89504e470d0a1a0a', 'hex'); // a PNG signature is enough to be carried as bytes
const FONT = Buffer.from('wOF2-font-bytes');

let dir;

function write(rel, content) {
  const file = path.join(dir, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
}

function build(html) {
  write('src/index.html', html);
  return spawnSync(process.execPath, [script, path.join(dir, 'src/index.html'), path.join(dir, 'out'),
    path.join(dir, 'out/page.d')], { encoding: 'utf8' });
}

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmar-page-build-'));
  write('src/css/site.css', 'h1{font-family:X}\n@font-face{font-family:X;src:url("../fonts/x.woff2") format("woff2")}\n' +
    '.i{background:url(data:image/svg+xml;base64,AAAA)}\n/*# sourceMappingURL=site.css.map */\n');
  write('src/fonts/x.woff2', FONT);
  write('logo.png', PNG);
  write('src/js/a.js', 'var closer = "</script>";\n//# sourceMappingURL=a.js.map\n');
});

after(() => fs.rmSync(dir, { recursive: true, force: true }));

describe('build-page', () => {
  test('inlines sheets, scripts, fonts and images and writes matching C++', () => {
    const result = build('<!DOCTYPE html>\n<html><head><script src="js/a.js"></script>' +
      '<link rel="stylesheet" href="css/site.css"></head>' +
      '<body><img class="logo" src="../logo.png" alt="x"></body></html>\n');
    assert.equal(result.status, 0, result.stderr);

    const html = fs.readFileSync(path.join(dir, 'out/VelmarDuskfield.html'), 'utf8');
    assert.ok(html.startsWith('<!DOCTYPE html>'));
    assert.ok(html.includes(`<img class="logo" src="data:image/png;base64,${PNG.toString('base64')}" alt="x">`));
    assert.ok(html.includes(`url("data:font/woff2;base64,${FONT.toString('base64')}")`));
    assert.ok(html.includes('url(data:image/svg+xml;base64,AAAA)'), 'data URIs stay as they are');
    assert.ok(html.includes('<script>var closer = "<\\/script>";'), 'a closing tag inside a script is escaped');
    assert.ok(!/sourceMappingURL|<link|\ssrc="(?!data:)/.test(html), html);

    // The C++ text is the page in base64, as character codes, zero-terminated.
    const cpp = fs.readFileSync(path.join(dir, 'out/EditorPage.cpp'), 'utf8');
    const codes = cpp.slice(cpp.indexOf('{') + 1, cpp.lastIndexOf('}')).split(',').map((s) => Number(s.trim()));
    assert.equal(codes.pop(), 0);
    const base64 = String.fromCharCode(...codes);
    assert.equal(Buffer.from(base64, 'base64').toString('utf8'), html);
    const header = fs.readFileSync(path.join(dir, 'out/EditorPage.h'), 'utf8');
    assert.ok(header.includes(`kEditorPageBase64[${base64.length + 1}]`));
    assert.ok(header.includes(`kEditorPageDecodedLength = ${Buffer.byteLength(html)};`));

    // The depfile names every input, so a change to any of them rebuilds the page.
    const deps = fs.readFileSync(path.join(dir, 'out/page.d'), 'utf8');
    for (const rel of ['src/index.html', 'src/js/a.js', 'src/css/site.css', 'src/fonts/x.woff2', 'logo.png']) {
      assert.ok(deps.includes(path.join(dir, rel)), rel);
    }
  });

  const refusals = [
    { name: 'a style sheet on the network', html: '<link rel="stylesheet" href="https://cdn.example/b.css">', error: /not a local file/ },
    { name: 'a protocol-relative script', html: '<script src="//cdn.example/b.js"></script>', error: /not a local file/ },
    { name: 'a missing image', html: '<img src="none.png">', error: /cannot read/ },
    { name: 'an image of unknown kind', html: '<img src="js/a.js">', error: /no known media type/ },
    { name: 'an inline style with a file', html: '<div style="background:url(x.png)"></div>', error: /cannot inline/ },
    { name: 'a link that is no style sheet', html: '<link rel="icon" href="../logo.png">', error: /cannot inline/ },
  ];
  for (const r of refusals) {
    test(`refuses ${r.name}`, () => {
      const result = build(`<!DOCTYPE html><html><head>${r.html}</head><body></body></html>`);
      assert.equal(result.status, 1);
      assert.match(result.stderr, r.error);
    });
  }
});
