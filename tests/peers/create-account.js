// node create-account.js PDS_URL NAME: creates NAME.test on the test PDS, makes it an app
// password and prints {"did", "handle", "password", "appPassword"} as one line of JSON.
'use strict';

async function post(url, body, bearer) {
  const headers = { 'content-type': 'application/json' };
  if (bearer) headers.authorization = `Bearer ${bearer}`;
  const res = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body),
                                 signal: AbortSignal.timeout(30000) });
  const json = await res.json();
  if (!res.ok) throw new Error(`${url}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

async function main() {
  const [pds, name] = process.argv.slice(2);
  if (!pds || !name) throw new Error('usage: create-account.js PDS_URL NAME');
  const base = `${pds.replace(/\/+$/, '')}/xrpc/`;
  const handle = `${name}.test`;
  const password = `pw-${name}-account`;
  const made = await post(`${base}com.atproto.server.createAccount`,
                          { handle, email: `${name}@example.test`, password });
  const app = await post(`${base}com.atproto.server.createAppPassword`, { name: 'kelvarin-test' },
                         made.accessJwt);
  process.stdout.write(JSON.stringify({ did: made.did, handle, password,
                                        appPassword: app.password }) + '\n');
}

main().catch((err) => {
  process.stderr.write(`peers: ${err.message}\n`);
  process.exit(1);
});
