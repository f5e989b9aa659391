#pragma once
// Some client libraries (the speech-dispatcher client among them) write to
// their sockets with plain write(). When the peer has gone, that raises
// SIGPIPE, whose default action ends the whole program; with the signal
// ignored the write fails with EPIPE instead, an error the caller reports.

// Ignores SIGPIPE for the process unless something already handles it.
// Safe to call from any thread, any number of times.
void ignoreBrokenPipes();
