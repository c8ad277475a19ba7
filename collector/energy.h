#pragma once
// The per-process energy dump and the energy-model sampling entry point.

extern "C" {
// Writes one JSON object from process id to energy on standard output.
void pendra_dump_process_energy(void);
}
