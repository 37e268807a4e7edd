/* A program built against the installed library only: it connects to the
 * printer given on its command line and closes the session again. */
#include <stdio.h>

#include <arpa/inet.h>

#include <korvane.h>

int main(int argc, char **argv) {
    uint8_t address[4];
    if (argc < 2 || inet_pton(AF_INET, argv[argc - 1], address) != 1) {
        fprintf(stderr, "usage: consumer IPV4-ADDRESS\n");
        return 2;
    }
    PrinterSession *session = NULL;
    PrinterInfo info;
    int32_t error = 0;
    const int32_t rc = P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, &info, 0);
    if (rc != RC_OK) {
        fprintf(stderr, "P_Connect: %d (error word %d)\n", (int)rc, (int)error);
        return 1;
    }
    printf("connected to %.14s\n", (const char *)info.bytes);
    return P_Close(session, &error) == RC_OK ? 0 : 1;
}
