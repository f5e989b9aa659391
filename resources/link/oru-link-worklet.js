'use strict'
// The link's network helper. O.ru starts it as a child process and speaks
// with it over standard input and output: each message is a 4-byte
// big-endian length and a JSON object of 2 to 200,704 bytes. O.ru sends
// commands ("listen", "reply", "close"); this helper answers each with its
// "id" and "ok", and reports every request a phone sends as an event
// "request" with a "callID" to quote in the reply.
//
// On the network side the helper listens on the peer-to-peer DHT under a key
// pair made from the 32-byte seed O.ru keeps in the keyring. A phone connects
// to that public key over an end-to-end encrypted stream and sends framed
// requests: a 4-byte big-endian length (1 to 131,072) and the request bytes.
// Each request is answered on the same stream in the same framing; a length
// of 0 means O.ru had no answer for it.
//
// Nothing here is trusted more than it must be: every length is checked
// before anything is buffered, so neither O.ru nor a phone can make this
// process hold more than one bounded message per stream; a phone that breaks
// the framing loses its stream, and nothing else. Standard output carries
// only frames; notes go to standard error.
//
// Arguments: "--bootstrap host:port[,host:port...]" joins a DHT other than
// the public one (the tests' network on loopback), whose nodes then bind to
// that host too.

const DHT = require('hyperdht')
const crypto = require('crypto')

const MIN_MESSAGE = 2
const MAX_MESSAGE = 200704
const MAX_BUFFERED = 401408
const MAX_PAYLOAD = 131072
// What one phone may have waiting for O.ru at once, and how long a request
// waits before it is given up (O.ru itself gives a reply 65 seconds).
const MAX_CALLS_PER_STREAM = 16
const CALL_LIFETIME_MS = 70000

function note (...words) {
  process.stderr.write('oru-link-worklet: ' + words.join(' ') + '\n')
}

function parseArguments (argv) {
  const options = { bootstrap: null, host: null }
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--bootstrap' && i + 1 < argv.length) {
      options.bootstrap = argv[++i].split(',').filter(Boolean).map((entry) => {
        const colon = entry.lastIndexOf(':')
        return { host: entry.slice(0, colon), port: Number(entry.slice(colon + 1)) }
      })
      if (options.bootstrap.length > 0) options.host = options.bootstrap[0].host
    }
  }
  return options
}

// Cuts length-prefixed messages out of a byte stream. `limit(length)` says
// whether a length may be followed at all; a refused length ends the reader
// at once, before its bytes are kept.
class FrameReader {
  constructor (minLength, maxLength, maxBuffered, onMessage, onBroken) {
    this.minLength = minLength
    this.maxLength = maxLength
    this.maxBuffered = maxBuffered
    this.onMessage = onMessage
    this.onBroken = onBroken
    this.chunks = []
    this.buffered = 0
    this.broken = false
  }

  push (chunk) {
    if (this.broken) return
    if (this.buffered + chunk.length > this.maxBuffered) return this.breakOff('more than ' + this.maxBuffered + ' bytes waiting')
    this.chunks.push(chunk)
    this.buffered += chunk.length
    while (!this.broken && this.buffered >= 4) {
      const head = this.peek(4)
      const length = head.readUInt32BE(0)
      if (length < this.minLength || length > this.maxLength) return this.breakOff('a message of ' + length + ' bytes')
      if (this.buffered < 4 + length) return
      const whole = this.take(4 + length)
      this.onMessage(whole.subarray(4))
    }
  }

  peek (count) {
    if (this.chunks[0].length < count) this.chunks = [Buffer.concat(this.chunks)]
    return this.chunks[0].subarray(0, count)
  }

  take (count) {
    if (this.chunks[0].length < count) this.chunks = [Buffer.concat(this.chunks)]
    const first = this.chunks[0]
    const taken = first.subarray(0, count)
    if (first.length === count) this.chunks.shift()
    else this.chunks[0] = first.subarray(count)
    this.buffered -= count
    return taken
  }

  breakOff (why) {
    this.broken = true
    this.chunks = []
    this.buffered = 0
    this.onBroken(why)
  }
}

function frame (bytes) {
  const out = Buffer.alloc(4 + bytes.length)
  out.writeUInt32BE(bytes.length, 0)
  bytes.copy(out, 4)
  return out
}

function toBase64Url (bytes) {
  return bytes.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

// Standard padded base64 and nothing else; null otherwise.
function strictBase64 (text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null
  return Buffer.from(text, 'base64')
}

class Worklet {
  constructor (options) {
    this.options = options
    this.dht = null
    this.server = null
    this.publicKey = null
    this.calls = new Map() // callID -> { socket, timer }
    this.stopping = null
  }

  send (message) {
    const body = Buffer.from(JSON.stringify(message))
    if (body.length > MAX_MESSAGE) {
      note('a message for O.ru was too long and is dropped')
      return
    }
    process.stdout.write(frame(body))
  }

  answer (id, fields) {
    if (typeof id === 'string') this.send({ id, ok: true, ...fields })
  }

  refuse (id, why) {
    if (typeof id === 'string') this.send({ id, ok: false, error: why })
  }

  onCommand (body) {
    let command
    try {
      command = JSON.parse(body.toString('utf8'))
    } catch {
      note('a command that is not JSON is dropped')
      return
    }
    if (command === null || typeof command !== 'object') return
    const run = {
      listen: () => this.listen(command),
      reply: () => this.reply(command),
      close: () => this.close(command)
    }[command.op]
    if (!run) return this.refuse(command.id, 'unknown-op')
    Promise.resolve().then(run).catch((error) => {
      note(command.op, 'failed:', error && error.message ? error.message : String(error))
      this.refuse(command.id, 'failed')
    })
  }

  makeDHT () {
    const options = {}
    if (this.options.bootstrap) {
      options.bootstrap = this.options.bootstrap
      options.host = this.options.host
    }
    return new DHT(options)
  }

  async listen (command) {
    const seed = strictBase64(command.seed)
    if (!seed || seed.length !== 32) return this.refuse(command.id, 'bad-seed')
    const keyPair = DHT.keyPair(seed)
    if (this.server && this.publicKey && this.publicKey.equals(keyPair.publicKey)) {
      return this.answer(command.id, { publicKey: this.publicKey.toString('base64') })
    }
    if (this.server) await this.server.close()
    if (!this.dht) this.dht = this.makeDHT()
    this.server = this.dht.createServer((socket) => this.onPhone(socket))
    await this.server.listen(keyPair)
    this.publicKey = keyPair.publicKey
    this.answer(command.id, { publicKey: this.publicKey.toString('base64') })
  }

  onPhone (socket) {
    const peerKey = toBase64Url(socket.remotePublicKey)
    socket.oruCalls = 0
    socket.setKeepAlive && socket.setKeepAlive(5000)
    const reader = new FrameReader(1, MAX_PAYLOAD, 4 + MAX_PAYLOAD, (request) => {
      if (socket.oruCalls >= MAX_CALLS_PER_STREAM) {
        note('a phone asked too much at once; its stream is closed')
        return socket.destroy()
      }
      const callID = crypto.randomUUID()
      socket.oruCalls++
      const timer = setTimeout(() => this.forgetCall(callID), CALL_LIFETIME_MS)
      this.calls.set(callID, { socket, timer })
      this.send({ event: 'request', callID, peerPublicKey: peerKey, payload: Buffer.from(request).toString('base64') })
    }, (why) => {
      note('a phone broke the stream\'s framing (' + why + '); its stream is closed')
      socket.destroy()
    })
    socket.on('data', (chunk) => reader.push(chunk))
    socket.on('error', () => {})
    socket.on('close', () => {
      for (const [callID, call] of this.calls) {
        if (call.socket === socket) this.forgetCall(callID)
      }
    })
  }

  forgetCall (callID) {
    const call = this.calls.get(callID)
    if (!call) return null
    clearTimeout(call.timer)
    this.calls.delete(callID)
    call.socket.oruCalls--
    return call
  }

  reply (command) {
    const call = this.forgetCall(command.callID)
    if (!call) return this.refuse(command.id, 'unknown-call')
    let payload = Buffer.alloc(0)
    if (typeof command.payload === 'string') {
      payload = strictBase64(command.payload)
      if (!payload || payload.length > MAX_PAYLOAD) payload = Buffer.alloc(0)
    }
    if (!call.socket.destroyed) call.socket.write(frame(payload))
    this.answer(command.id, {})
  }

  async close (command) {
    await this.shutDown()
    this.answer(command.id, {})
  }

  // Leaves the network; a later "listen" joins it again.
  shutDown () {
    if (!this.stopping) {
      this.stopping = this.leaveNetwork().finally(() => { this.stopping = null })
    }
    return this.stopping
  }

  async leaveNetwork () {
    for (const callID of [...this.calls.keys()]) this.forgetCall(callID)
    const dht = this.dht
    this.server = null
    this.publicKey = null
    this.dht = null
    try {
      if (dht) await dht.destroy()
    } catch (error) {
      note('the network did not close cleanly:', error && error.message)
    }
  }
}

function main () {
  const worklet = new Worklet(parseArguments(process.argv.slice(2)))
  const exit = (code) => {
    // Whatever was written to O.ru goes out before the process ends.
    process.stdout.write('', () => process.exit(code))
  }
  const input = new FrameReader(MIN_MESSAGE, MAX_MESSAGE, MAX_BUFFERED, (body) => worklet.onCommand(body), (why) => {
    // The stream cannot be followed past a bad length: stop, and O.ru
    // starts a fresh helper.
    note('O.ru\'s pipe broke its framing (' + why + '); stopping')
    worklet.shutDown().finally(() => exit(2))
  })
  process.stdin.on('data', (chunk) => input.push(chunk))
  // O.ru closed the pipe or is gone: nothing more will be asked.
  process.stdin.on('end', () => worklet.shutDown().finally(() => exit(0)))
  process.stdout.on('error', () => worklet.shutDown().finally(() => exit(0)))
  process.on('SIGTERM', () => worklet.shutDown().finally(() => exit(0)))
}

main()
