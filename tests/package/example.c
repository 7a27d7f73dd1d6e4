/* Lists the units on COM241 ... COM244 and prints one reading of each, through the installed libqmx. */
#include <qmx.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    int found = 0;
    QmxInitialize();
    for (int port = 241; port <= 244; ++port) {
        int h = QmxStart(port, 57600, 100), type = QMX_TYPE_PENDING, channels = 6, range = 0, status[6];
        double values[6];
        for (int i = 0; i < 300 && h >= 0 && type == QMX_TYPE_PENDING; ++i, usleep(10000))
            type = QmxGetType(h);
        for (int i = 0; i < 300 && type > 0 && QmxGetDataRange(h, values, status, &channels, &range) != 0; ++i)
            usleep(10000);
        if (type > 0)
            printf("QMX-%d(COM%d) %d channels, first value %g (status %d)\n", type, port, channels, values[0],
                   status[0]),
                ++found;
        if (h >= 0)
            QmxStop(h);
    }
    QmxTerminate();
    return found > 0 ? 0 : 1;
}
