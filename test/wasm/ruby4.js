// Real Ruby 4.0.0 and 4.1.0dev (npm's ruby.wasm builds) on the project's plain Ruby: runs ruby4_checks.rb
// beside this file in each, with every given file's text passed in as a string, and the platform gem's
// loader in a small preopened tree. That tree lives in memory (browser_wasi_shim's WASI): node's own
// WASI overflowed its stack on file reads through a preopened folder, in some runs and in every run
// with Liftoff alone.
//   node ruby4.js NODE_MODULES_DIR FILE...
"use strict";
const fs = require("fs");
const path = require("path");

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.error("usage: node ruby4.js NODE_MODULES_DIR FILE...");
  process.exit(2);
}
const { RubyVM } = require(path.join(modules, "@ruby/wasm-wasi/dist/cjs/vm.js"));

// The package of each Ruby, and the RUBY_VERSION it must give.
const rubies = [
  { pkg: "@ruby/4.0-wasm-wasi", version: "^4\\.0\\.0$" },
  { pkg: "@ruby/head-wasm-wasi", version: "^4\\.1\\.0$" },
];

// The platform gem as installed, with builds for three 3.x Rubies only (empty: they are never loaded) and
// the version file, from which the loader's hints name the gem files.
function scratchGem(shim, loaderText, versionText) {
  const dir = (entries) => new shim.Directory(new Map(entries));
  const builds = ["3.1", "3.3", "3.4"].map((v) => [v, dir([["velquinWrp.so", new shim.File([])]])]);
  builds.push(["version.rb", new shim.File(Buffer.from(versionText))]);
  const lib = dir([["velquinWrp.rb", new shim.File(Buffer.from(loaderText))], ["velquinWrp", dir(builds)]]);
  return new shim.PreopenDirectory("/gem", new Map([["lib", lib]]));
}

async function check(shim, ruby, sources, checks) {
  const module = await WebAssembly.compile(fs.readFileSync(path.join(modules, ruby.pkg, "dist/ruby+stdlib.wasm")));
  const stdio = [
    new shim.OpenFile(new shim.File([])),
    shim.ConsoleStdout.lineBuffered((line) => console.log(line)),
    shim.ConsoleStdout.lineBuffered((line) => console.error(line)),
  ];
  const loader = sources.find(([file]) => file === "tools/platform_gem/loader.rb");
  if (!loader) throw new Error("tools/platform_gem/loader.rb is not among the files");
  const version = fs.readFileSync("lib/velquinWrp/version.rb", "utf8");
  const wasi = new shim.WASI([], [], [...stdio, scratchGem(shim, loader[1], version)], { debug: false });
  const { vm } = await RubyVM.instantiateModule({ module, wasip1: wasi });
  globalThis.velquinSources = sources;
  globalThis.velquinVersion = ruby.version;
  return JSON.parse(vm.eval(checks).toString());
}

(async () => {
  const shim = await import(path.join(modules, "@bjorn3/browser_wasi_shim/dist/index.js"));
  const sources = files.map((file) => [file, fs.readFileSync(file, "utf8")]);
  const checks = fs.readFileSync(path.join(__dirname, "ruby4_checks.rb"), "utf8");
  let failed = false;
  const versions = [];
  let compiled = 0;
  for (const ruby of rubies) {
    const result = await check(shim, ruby, sources, checks);
    console.log(`${ruby.pkg}: ${result.description}: ${result.compiled} files compiled`);
    for (const failure of result.failures) console.log(`  FAILED: ${failure}`);
    failed ||= result.failures.length > 0;
    versions.push(result.description.split(" ")[1]);
    compiled = result.compiled;
  }
  if (!failed) console.log(`${compiled} files compiled on each of Ruby ${versions.join(" and ")}, all checks passed`);
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
