// An independent reader and writer of encrypted fields, on Node's crypto.
//   node field_cipher.js decrypt <key hex>   (stdin: field)            -> plaintext as Base64
//   node field_cipher.js encrypt <key hex>   (stdin: plaintext Base64) -> field
// The value comes on standard input: long fields exceed the argument limit.
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const [mode, keyHex] = process.argv.slice(2);
const value = fs.readFileSync(0, 'utf8');
const key = Buffer.from(keyHex, 'hex');
const prefix = 'enc:v1:';

if (mode === 'decrypt') {
  if (!value.startsWith(prefix)) throw new Error('missing prefix');
  const sealed = Buffer.from(value.slice(prefix.length), 'base64');
  const nonce = sealed.subarray(0, 12);
  const tag = sealed.subarray(sealed.length - 16);
  const ciphertext = sealed.subarray(12, sealed.length - 16);
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAuthTag(tag);
  const plain = Buffer.concat([decipher.update(ciphertext), decipher.final()]);
  process.stdout.write(plain.toString('base64'));
} else if (mode === 'encrypt') {
  const plain = Buffer.from(value, 'base64');
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const ciphertext = Buffer.concat([cipher.update(plain), cipher.final()]);
  const sealed = Buffer.concat([nonce, ciphertext, cipher.getAuthTag()]);
  process.stdout.write(prefix + sealed.toString('base64'));
} else {
  process.exit(2);
}
