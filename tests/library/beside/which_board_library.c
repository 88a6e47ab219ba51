/* Prints the first board name the library lists: it says which board
 * library the library loaded. */
#include <stdio.h>

#include "ZorvDLL.h"

int main(void) {
    char* names[CV_DEVICE_SLOTS];
    int count = CV_DEVICE_SLOTS;
    int result = CV_EnumerateDevice(names, &count);
    if (result != 1 || count < 1) {
        printf("no board (result %d)\n", result);
        return 1;
    }
    printf("%s\n", names[0]);
    return 0;
}
