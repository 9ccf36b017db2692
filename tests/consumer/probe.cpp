// Includes the header named by PROBE_HEADER; a consumer's build of this file must fail.
#include PROBE_HEADER

int main() {
    return 0;
}
