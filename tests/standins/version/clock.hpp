// A monotonic clock that a test moves on, for a program that starts while the knob below exists: its performance
// counter and tick counts run ahead of Windows' by the milliseconds that the knob holds, and each of its waits with a
// time limit ends when that clock reaches the limit, or when Windows ends it first. Its calendar time stays Windows'.
//
//   clock-ahead          how far ahead, in milliseconds; only ever raised
//   clock-reported-from  the shortest wait, in milliseconds, that clock.calls tells of; a second where it is missing.
//                        A program reads it as it starts.
//   clock.calls          one line for each such wait that began: {"program":..,"ms":..,"on":..}: the program's file
//                        name, and the kind of the first object waited for ("Mutant", "Event", ...) or "Sleep"
#pragma once

void take_clock_from_knob();
