// Prints every row of a table as one JSON object a line, read by the mdb-reader package.
// Usage: node dump.mjs FILE [TABLE] [PASSWORD]; without TABLE, prints the user table names.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, table, password] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file), password ? { password } : {});
if (!table) {
  for (const name of reader.getTableNames()) console.log(name);
} else {
  const t = reader.getTable(table);
  for (const row of t.getData()) {
    const out = {};
    for (const [k, v] of Object.entries(row)) {
      if (v instanceof Date) out[k] = { date: v.toISOString() };
      else if (Buffer.isBuffer(v)) out[k] = { hex: v.toString("hex") };
      else out[k] = v;
    }
    console.log(JSON.stringify(out));
  }
}
