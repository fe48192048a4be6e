#!/usr/bin/env node
// Builds the editor page into one self-contained HTML document and the C++ source that carries it.
//
//   node build-page.mjs <index.html> <output dir> [<depfile>]
//
// Every style sheet (<link rel="stylesheet">), script (<script src>) and image (<img src>) of the
// document, and every file a style sheet refers to with url(), is put into the document itself:
// sheets and scripts as inline text, fonts and images as data URIs. References are paths relative
// to the file that names them, so the source document also opens as it is in a browser.
//
// Writes into the output dir:
//   VelmarDuskfield.html  the single-file page (UTF-8)
//   EditorPage.h          kEditorPageBase64 and kEditorPageDecodedLength
//   EditorPage.cpp        the page as zero-terminated standard base64 text, without line breaks
// and, when asked, a Makefile-style depfile naming every file that went into the page.
//
// A reference that cannot be inlined (a missing file, an address on the network, an unknown
// kind of file) stops the build: the page must open from its single file with no network.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const MIME_TYPES = {
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

class PageBuildError extends Error {}

/** Collects every file read, for the depfile. */
const inputs = new Set();

function readInput(file, encoding) {
  inputs.add(file);
  try {
    return fs.readFileSync(file, encoding);
  } catch (err) {
    throw new PageBuildError(`cannot read ${file}: ${err.message}` +
      (file.includes('node_modules') ? ' (run scripts/setup to install the npm packages)' : ''));
  }
}

/** Resolves a reference found in `fromFile` to a local file, refusing anything on the network. */
function resolveLocal(ref, fromFile) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(ref) || ref.startsWith('//')) {
    throw new PageBuildError(`${fromFile}: "${ref}" is not a local file; the page must not need the network`);
  }
  const clean = decodeURIComponent(ref.split(/[?#]/)[0]);
  return path.resolve(path.dirname(fromFile), clean);
}

function dataUri(file) {
  const type = MIME_TYPES[path.extname(file).toLowerCase()];
  if (!type) throw new PageBuildError(`${file}: no known media type for this kind of file`);
  return `data:${type};base64,${readInput(file).toString('base64')}`;
}

/** Source-map comments point at files that are not carried; drop them. */
function stripSourceMap(text) {
  return text.replace(/\/[*/][#@] sourceMappingURL=[^\n*]*(\*\/)?/g, '');
}

function inlineCss(file) {
  const css = stripSourceMap(readInput(file, 'utf8'));
  return css.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, (whole, quote, ref) => {
    if (ref.startsWith('data:') || ref.startsWith('#')) return whole;
    return `url("${dataUri(resolveLocal(ref, file))}")`;
  });
}

function attribute(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i'));
  return m ? (m[2] ?? m[3]) : null;
}

/**
 * Text inside <script> or <style> ends at the first "</script" or "</style"; escaping the slash
 * keeps such text (in a string or a comment) from closing the element early. "<\/" means "</" in
 * JavaScript strings, and CSS text has no reason to contain it at all.
 */
function protectRawText(text, element) {
  return text.replace(new RegExp(`</(${element})`, 'gi'), '<\\/$1');
}

function inlineLink(tag, htmlFile) {
  if ((attribute(tag, 'rel') ?? '').toLowerCase() !== 'stylesheet') {
    throw new PageBuildError(`${htmlFile}: cannot inline ${tag}`);
  }
  const file = resolveLocal(attribute(tag, 'href') ?? '', htmlFile);
  return `<style>${protectRawText(inlineCss(file), 'style')}</style>`;
}

function inlineScript(tag, htmlFile) {
  const src = attribute(tag, 'src');
  if (src === null) return tag;
  const code = stripSourceMap(readInput(resolveLocal(src, htmlFile), 'utf8'));
  const open = tag.slice(0, tag.indexOf('>')).replace(/\s+src\s*=\s*("[^"]*"|'[^']*')/i, '');
  return `${open}>${protectRawText(code, 'script')}</script>`;
}

function inlineImage(tag, htmlFile) {
  const src = attribute(tag, 'src');
  if (src === null || src.startsWith('data:')) return tag;
  return tag.replace(/(\ssrc\s*=\s*)("[^"]*"|'[^']*')/i, `$1"${dataUri(resolveLocal(src, htmlFile))}"`);
}

function inlineDocument(htmlFile) {
  const html = readInput(htmlFile, 'utf8');

  // Other ways of loading a file (an inline style's url(), a srcset) are mistakes in the sources.
  const unsupported = html.match(/\bsrcset\s*=|url\(\s*['"]?(?!data:|#)/i);
  if (unsupported) {
    throw new PageBuildError(`${htmlFile}: cannot inline the reference at "${unsupported[0]}"`);
  }

  // One pass, so text that has just been inlined is never scanned again.
  return html.replace(/<link\b[^>]*>|<script\b[^>]*>\s*<\/script>|<img\b[^>]*>/gi, (tag) => {
    const name = tag.slice(1, 4).toLowerCase();
    if (name === 'lin') return inlineLink(tag, htmlFile);
    if (name === 'scr') return inlineScript(tag, htmlFile);
    return inlineImage(tag, htmlFile);
  });
}

/**
 * C++ source of the page. The text is written as a list of character codes, not as one string
 * literal: some compilers cap string literals at 64 KiB, and the page is several hundred.
 */
function cppSource(base64) {
  const lines = [];
  for (let i = 0; i < base64.length; i += 40) {
    const chunk = base64.slice(i, i + 40);
    lines.push(Array.from(chunk, (c) => c.charCodeAt(0)).join(',') + ',');
  }
  return `// Generated from the editor page sources by resources/web/build-page.mjs. Do not edit.
#include "EditorPage.h"

const char kEditorPageBase64[${base64.length + 1}] = {
${lines.join('\n')}
0};
`;
}

function cppHeader(base64Length, decodedLength) {
  return `// Generated from the editor page sources by resources/web/build-page.mjs. Do not edit.
#pragma once

#include <cstddef>

// The editor page: one HTML document (UTF-8) with its scripts, style sheets, fonts and images
// inline, as standard base64 text (RFC 4648 alphabet, "=" padding, no line breaks), zero-terminated.
extern const char kEditorPageBase64[${base64Length + 1}];

// Length in bytes of the decoded page, without a terminating zero. A decoding buffer of this
// length plus one holds the page as a zero-terminated text.
inline constexpr std::size_t kEditorPageDecodedLength = ${decodedLength};
`;
}

/** Writes a file only when its content changes, so an unchanged page does not recompile. */
function writeIfChanged(file, content) {
  try {
    if (fs.readFileSync(file, 'utf8') === content) return;
  } catch {
    // not there yet
  }
  fs.writeFileSync(file, content);
}

function depfileLine(target, deps) {
  const escape = (p) => p.replace(/([ #$\\])/g, '\\$1');
  return `${escape(target)}: ${[...deps].map(escape).join(' \\\n  ')}\n`;
}

function main(argv) {
  if (argv.length < 2 || argv.length > 3) {
    throw new PageBuildError('usage: build-page.mjs <index.html> <output dir> [<depfile>]');
  }
  const [htmlArg, outArg, depArg] = argv;
  const htmlFile = path.resolve(htmlArg);
  const outDir = path.resolve(outArg);

  const page = Buffer.from(inlineDocument(htmlFile), 'utf8');
  const base64 = page.toString('base64');

  fs.mkdirSync(outDir, { recursive: true });
  const htmlOut = path.join(outDir, 'VelmarDuskfield.html');
  fs.writeFileSync(htmlOut, page);
  writeIfChanged(path.join(outDir, 'EditorPage.h'), cppHeader(base64.length, page.length));
  writeIfChanged(path.join(outDir, 'EditorPage.cpp'), cppSource(base64));
  if (depArg) {
    inputs.add(fileURLToPath(import.meta.url));
    fs.writeFileSync(path.resolve(depArg), depfileLine(htmlOut, inputs));
  }
  console.log(`editor page: ${page.length} bytes, ${base64.length} base64 characters, ${inputs.size} files`);
}

try {
  main(process.argv.slice(2));
} catch (err) {
  if (!(err instanceof PageBuildError)) throw err;
  console.error(`build-page: ${err.message}`);
  process.exit(1);
}
