// Real Ruby 4.0.0 and 4.1.0dev (npm's ruby.wasm builds) on the project's plain Ruby: runs ruby4_checks.rb
// beside this file in each, with every given file's text passed in as a string (reading dozens of files
// through WASI crashed node most times), and the platform gem's loader in a small preopened scratch tree.
//   node ruby4.js NODE_MODULES_DIR FILE...
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.error("usage: node ruby4.js NODE_MODULES_DIR FILE...");
  process.exit(2);
}
const { WASI } = require("wasi");
const { RubyVM } = require(path.join(modules, "@ruby/wasm-wasi/dist/cjs/vm.js"));

// The package of each Ruby, and what it must call itself.
const rubies = [
  { pkg: "@ruby/4.0-wasm-wasi", version: /^4\.0\.0$/ },
  { pkg: "@ruby/head-wasm-wasi", version: /^4\.1\.0$/ },
];

// The platform gem as installed, with builds for three 3.x Rubies only (empty files: they are never loaded).
function scratchGem(loaderText) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "velquinWrp-wasm-"));
  fs.mkdirSync(path.join(root, "lib/velquinWrp"), { recursive: true });
  fs.writeFileSync(path.join(root, "lib/velquinWrp.rb"), loaderText);
  for (const v of ["3.1", "3.3", "3.4"]) {
    fs.mkdirSync(path.join(root, "lib/velquinWrp", v));
    fs.writeFileSync(path.join(root, "lib/velquinWrp", v, "velquinWrp.so"), "");
  }
  return root;
}

async function check(ruby, sources, checks, gem) {
  const module = await WebAssembly.compile(fs.readFileSync(path.join(modules, ruby.pkg, "dist/ruby+stdlib.wasm")));
  const wasi = new WASI({ version: "preview1", returnOnExit: true, preopens: { "/gem": gem } });
  const { vm } = await RubyVM.instantiateModule({ module, wasip1: wasi });
  globalThis.velquinSources = sources;
  globalThis.velquinVersion = ruby.version.source;
  return JSON.parse(vm.eval(checks).toString());
}

(async () => {
  const sources = files.map((file) => [file, fs.readFileSync(file, "utf8")]);
  const checks = fs.readFileSync(path.join(__dirname, "ruby4_checks.rb"), "utf8");
  const loader = sources.find(([file]) => file === "tools/platform_gem/loader.rb");
  if (!loader) throw new Error("tools/platform_gem/loader.rb is not among the files");
  const gem = scratchGem(loader[1]);
  let failed = false;
  const versions = [];
  let compiled = 0;
  try {
    for (const ruby of rubies) {
      const result = await check(ruby, sources, checks, gem);
      console.log(`${ruby.pkg}: ${result.description}: ${result.compiled} files compiled`);
      for (const failure of result.failures) console.log(`  FAILED: ${failure}`);
      failed ||= result.failures.length > 0;
      versions.push(result.description.split(" ")[1]);
      compiled = result.compiled;
    }
  } finally {
    fs.rmSync(gem, { recursive: true, force: true });
  }
  if (!failed) console.log(`${compiled} files compiled on each of Ruby ${versions.join(" and ")}, all checks passed`);
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
