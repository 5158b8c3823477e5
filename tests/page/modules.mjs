// The page's modules (programs/wavspec-plot/page/view/*.js) loaded under
// node the way the build joins them: in the order given, each its file's
// text as it is, a function of the one namespace object wavspecPage.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const folder = new URL("../../programs/wavspec-plot/page/view/", import.meta.url);

export function loadModules(...names) {
  const page = {};
  for (const name of names) {
    const file = fileURLToPath(new URL(name + ".js", folder));
    vm.runInThisContext("(function (wavspecPage) {" + readFileSync(file, "utf8") + "\n})", { filename: file })(page);
  }
  return page;
}
