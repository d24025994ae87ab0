/* SPDX-License-Identifier: MIT */
/* A shared library that carries the extraction library's file name but not
 * its version entry point: the loader must refuse it. */
int cdda_Init(void) {
    return 0;
}
