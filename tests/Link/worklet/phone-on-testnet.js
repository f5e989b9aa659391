'use strict'
// A phone for the link's end-to-end tests, on a DHT of its own on loopback.
// It starts a small test network, says where it is, and then carries the
// frames the test gives it to the computer's link over the real encrypted
// peer-to-peer stream, the way a phone does. The test speaks with it in
// lines on standard input and output:
//
//   out  BOOTSTRAP <host:port>          the network's first node
//   out  PHONE <base64 public key>      this phone's transport key
//   in   CONNECT <base64 public key>    opens a stream to the computer
//   out  CONNECTED | FAILED <why>
//   in   ASK <base64 bytes>             one framed request on the stream
//   out  ANSWER <base64 bytes>          its reply ("ANSWER -" for no answer)
//   in   RAW <base64 bytes>             bytes written as they are (no frame)
//   out  CLOSED                         the computer ended the stream
//
// Arguments: the phone's 32-byte key seed as 64 hexadecimal digits.
// Standard input closing ends everything.

const DHT = require('hyperdht')
const createTestnet = require('@hyperswarm/testnet')
const readline = require('readline')

function say (line) {
  process.stdout.write(line + '\n')
}

function frame (bytes) {
  const out = Buffer.alloc(4 + bytes.length)
  out.writeUInt32BE(bytes.length, 0)
  bytes.copy(out, 4)
  return out
}

async function main () {
  const seed = Buffer.from(process.argv[2] || '', 'hex')
  if (seed.length !== 32) throw new Error('the phone needs a 32-byte seed')
  const testnet = await createTestnet(3)
  const phone = testnet.createNode()
  const keyPair = DHT.keyPair(seed)
  say('BOOTSTRAP ' + testnet.bootstrap.map((node) => node.host + ':' + node.port).join(','))
  say('PHONE ' + keyPair.publicKey.toString('base64'))

  let socket = null
  let pending = Buffer.alloc(0)
  const waiting = []

  const takeAnswers = () => {
    while (pending.length >= 4) {
      const length = pending.readUInt32BE(0)
      if (pending.length < 4 + length) return
      const body = pending.subarray(4, 4 + length)
      pending = pending.subarray(4 + length)
      waiting.shift()
      say('ANSWER ' + (length === 0 ? '-' : body.toString('base64')))
    }
  }

  const connect = (hostKey) => new Promise((resolve) => {
    const stream = phone.connect(hostKey, { keyPair })
    let settled = false
    stream.on('open', () => {
      settled = true
      socket = stream
      pending = Buffer.alloc(0)
      resolve('CONNECTED')
    })
    stream.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk])
      takeAnswers()
    })
    stream.on('error', (error) => {
      if (!settled) {
        settled = true
        resolve('FAILED ' + (error && error.code ? error.code : 'error'))
      }
    })
    stream.on('close', () => {
      if (socket === stream) {
        socket = null
        waiting.length = 0
        say('CLOSED')
      }
    })
  })

  const lines = readline.createInterface({ input: process.stdin })
  let queue = Promise.resolve()
  lines.on('line', (line) => {
    queue = queue.then(async () => {
      const [word, argument = ''] = line.split(' ')
      if (word === 'CONNECT') {
        say(await connect(Buffer.from(argument, 'base64')))
      } else if (word === 'ASK' && socket) {
        waiting.push(true)
        socket.write(frame(Buffer.from(argument, 'base64')))
      } else if (word === 'RAW' && socket) {
        socket.write(Buffer.from(argument, 'base64'))
      } else if (word === 'ASK' || word === 'RAW') {
        say('CLOSED')
      }
    })
  })
  lines.on('close', async () => {
    await queue
    if (socket) socket.destroy()
    await testnet.destroy()
    process.exit(0)
  })
}

main().catch((error) => {
  process.stderr.write('phone-on-testnet: ' + (error && error.stack ? error.stack : String(error)) + '\n')
  process.exit(1)
})
