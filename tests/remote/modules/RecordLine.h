/* Appends a line to the file named by an environment variable (nothing when it is unset), with
 * one write, so that lines of several threads and processes never interleave. */
#pragma once

void recordLine(const char* fileVariable, const char* line);
