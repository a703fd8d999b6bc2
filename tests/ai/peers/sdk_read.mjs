// Reads one streamed reply from a fake provider through that provider's own
// client library and prints what the library made of it, as one JSON object:
// {"text": the answer's text, "toolCalls": [{"id", "name", "input"}], "error": text or null}.
// An id the reply did not carry is null. Usage: node sdk_read.mjs <format> <base address>,
// format one of anthropic, openai-chat, openai-responses, google, ollama.

import Anthropic from "@anthropic-ai/sdk";
import { GoogleGenAI } from "@google/genai";
import { Ollama } from "ollama";
import OpenAI from "openai";

const [format, base] = process.argv.slice(2);
const key = "sk-peer-test";
const messages = [{ role: "user", content: "hello" }];
const result = { text: "", toolCalls: [], error: null };

function parsedArguments(text) {
  return text === undefined || text === "" ? {} : JSON.parse(text);
}

async function anthropic() {
  const client = new Anthropic({ apiKey: key, baseURL: base, maxRetries: 0 });
  const stream = client.messages.stream({ model: "model-1", max_tokens: 64, messages });
  const message = await stream.finalMessage();
  for (const block of message.content) {
    if (block.type === "text") result.text += block.text;
    if (block.type === "tool_use")
      result.toolCalls.push({ id: block.id, name: block.name, input: block.input });
  }
}

async function openaiChat() {
  const client = new OpenAI({ apiKey: key, baseURL: base, maxRetries: 0 });
  const stream = client.chat.completions.stream({ model: "model-1", messages });
  const completion = await stream.finalChatCompletion();
  const message = completion.choices[0].message;
  result.text = message.content ?? "";
  for (const call of message.tool_calls ?? [])
    result.toolCalls.push({
      id: call.id ?? null,
      name: call.function.name,
      input: parsedArguments(call.function.arguments),
    });
}

async function openaiResponses() {
  const client = new OpenAI({ apiKey: key, baseURL: base, maxRetries: 0 });
  const stream = await client.responses.create({ model: "model-1", input: "hello", stream: true });
  for await (const event of stream) {
    if (event.type === "response.output_text.delta") result.text += event.delta;
    if (event.type === "response.output_item.done" && event.item.type === "function_call")
      result.toolCalls.push({
        id: event.item.call_id,
        name: event.item.name,
        input: parsedArguments(event.item.arguments),
      });
    if (event.type === "response.failed" || event.type === "error")
      throw new Error(event.response?.error?.message ?? event.message);
  }
}

async function google() {
  const client = new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: base } });
  const stream = await client.models.generateContentStream({ model: "model-1", contents: "hello" });
  for await (const chunk of stream) {
    for (const part of chunk.candidates?.[0]?.content?.parts ?? [])
      if (typeof part.text === "string" && !part.thought) result.text += part.text;
    for (const call of chunk.functionCalls ?? [])
      result.toolCalls.push({ id: call.id ?? null, name: call.name, input: call.args ?? {} });
  }
}

async function ollama() {
  const client = new Ollama({ host: base });
  const stream = await client.chat({ model: "model-1", messages, stream: true });
  for await (const part of stream) {
    result.text += part.message?.content ?? "";
    for (const call of part.message?.tool_calls ?? [])
      result.toolCalls.push({
        id: null,
        name: call.function?.name ?? null,
        input: call.function?.arguments ?? {},
      });
  }
}

const readers = {
  anthropic,
  "openai-chat": openaiChat,
  "openai-responses": openaiResponses,
  google,
  ollama,
};

try {
  await readers[format]();
} catch (error) {
  result.error = String(error?.message ?? error);
}
process.stdout.write(JSON.stringify(result));
