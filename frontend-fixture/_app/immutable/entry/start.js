import { markExternal } from "../chunks/probe.js";

markExternal();
