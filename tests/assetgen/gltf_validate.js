// Runs the Khronos glTF validator over every .awd/.awp file under a folder and fails on any error.
// usage: node gltf-validate.js VALIDATOR_MODULE_DIR ASSETS_DIR
const fs = require('fs');
const path = require('path');
const validator = require(path.resolve(process.argv[2], 'node_modules', 'gltf-validator'));
const root = process.argv[3];

function walk(dir, out) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (/\.(awd|awp)$/.test(e.name)) out.push(p);
  }
  return out;
}

(async () => {
  const files = walk(root, []).sort();
  if (files.length === 0) {
    console.error('gltf-validate: no .awd/.awp files under ' + root);
    process.exit(1);
  }
  let failed = 0;
  for (const f of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(f)), {
      uri: path.basename(f),
      maxIssues: 50,
      externalResourceFunction: () => Promise.reject(new Error('external resources are not allowed')),
    });
    const errs = report.issues.messages.filter((m) => m.severity === 0);
    const rel = path.relative(root, f);
    console.log(`${rel}: ${report.issues.numErrors} errors, ${report.issues.numWarnings} warnings`);
    for (const m of errs) console.log(`  ${m.code} ${m.pointer || ''}: ${m.message}`);
    if (report.issues.numErrors > 0) failed++;
  }
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(1); });
