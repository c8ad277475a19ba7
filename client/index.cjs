"use strict";
// pendra's client for hosts: the collector's stream and the fan daemon's
// lease. The ES-module entry (index.mjs) hands out these same objects.
const { Collector, readSnapshot } = require("./collector.cjs");
const { FanLease, isStatus, defaultSocket } = require("./fanlease.cjs");
const { onLines } = require("./lines.cjs");

module.exports = { Collector, FanLease, readSnapshot, isStatus, onLines, defaultSocket };
