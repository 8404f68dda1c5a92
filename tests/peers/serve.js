// Runs a PLC directory and the reference PDS in this one process, both bound to 127.0.0.1 on
// ports chosen now, with all their state in a fresh temporary folder. When both listen it prints
// one line of JSON: {"pds": ..., "plc": ..., "jwtSecret": ...}. Stops on SIGTERM or SIGINT, and
// by itself when the process named by --parent PID has gone, so a killed test leaves nothing.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const LOOPBACK = '127.0.0.1';

function bindToLoopback(app) {
  // Both servers listen on every interface by default; tests must stay on loopback.
  app.listen = (port, cb) => http.createServer(app).listen(port, LOOPBACK, cb);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, LOOPBACK, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function parentArg() {
  const i = process.argv.indexOf('--parent');
  return i >= 0 ? Number(process.argv[i + 1]) : 0;
}

async function main() {
  const { PlcServer, Database } = require('@did-plc/server');
  const pdsLib = require('@atproto/pds');

  const plc = PlcServer.create({ db: Database.mock(), port: 0 });
  bindToLoopback(plc.app);
  const plcHttp = await plc.start();
  const plcUrl = `http://${LOOPBACK}:${plcHttp.address().port}`;

  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvarin-pds-'));
  const pdsPort = await freePort();
  const jwtSecret = crypto.randomBytes(16).toString('hex');
  Object.assign(process.env, {
    PDS_HOSTNAME: 'localhost',
    PDS_PORT: String(pdsPort),
    PDS_DEV_MODE: 'true',
    PDS_DID_PLC_URL: plcUrl,
    PDS_DATA_DIRECTORY: dataDir,
    PDS_BLOBSTORE_DISK_LOCATION: path.join(dataDir, 'blobs'),
    PDS_JWT_SECRET: jwtSecret,
    PDS_DPOP_SECRET: crypto.randomBytes(32).toString('hex'),
    PDS_PLC_ROTATION_KEY_K256_PRIVATE_KEY_HEX: crypto.randomBytes(32).toString('hex'),
    PDS_ADMIN_PASSWORD: crypto.randomBytes(16).toString('hex'),
    PDS_INVITE_REQUIRED: 'false',
    PDS_CRAWLERS: '',
    PDS_ENABLE_DID_DOC_WITH_SESSION: 'true',
    LOG_ENABLED: 'false',
  });
  const env = pdsLib.readEnv();
  const pds = await pdsLib.PDS.create(pdsLib.envToCfg(env), pdsLib.envToSecrets(env));
  bindToLoopback(pds.app);
  await pds.start();

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await Promise.allSettled([pds.destroy(), plc.destroy()]);
    fs.rmSync(dataDir, { recursive: true, force: true });
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  const parent = parentArg();
  if (parent > 0) {
    setInterval(() => {
      try {
        process.kill(parent, 0);
      } catch {
        stop();
      }
    }, 1000).unref();
  }

  process.stdout.write(
    JSON.stringify({ pds: `http://localhost:${pdsPort}`, plc: plcUrl, jwtSecret }) + '\n');
}

main().catch((err) => {
  process.stderr.write(`peers: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
