// Prints the syntax errors of PowerShell files. usage: node parse_powershell.cjs FILE...
const { readFileSync } = require("node:fs");
const { basename } = require("node:path");
const { Language, Parser } = require("web-tree-sitter");

function* faults(node) {
  if (node.isError || node.isMissing) yield node;
  else if (node.hasError) for (const child of node.children) yield* faults(child);
}

async function main(files) {
  await Parser.init();
  const parser = new Parser();
  parser.setLanguage(await Language.load(require.resolve("tree-sitter-powershell/tree-sitter-powershell.wasm")));
  for (const file of files) {
    const source = readFileSync(file, "utf8").replace(/^\uFEFF/, "");
    const root = parser.parse(source + "\n").rootNode;
    if (!root.hasError) continue;
    process.exitCode = 1;
    console.log(`${basename(file)}: does not parse`);
    for (const { startPosition: { row, column } } of faults(root)) {
      console.log(`${basename(file)}:${row + 1}:${column + 1}: ${source.split("\n")[row]}`);
    }
  }
}

main(process.argv.slice(2));
