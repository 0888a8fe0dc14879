// twain-scan: a TWAIN application for the command line, over our Data Source Manager.
//
//   twain-scan --list [--source-dir DIR]    print the identity of every source found
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsm/dsm.h"

namespace {

void Usage(FILE* out) {
    fprintf(out,
            "usage: twain-scan --list [--source-dir DIR]\n"
            "  --list             print the identity of every TWAIN source found\n"
            "  --source-dir DIR   look for sources (*.ds) in DIR and its subfolders\n");
}

TW_IDENTITY MakeAppIdentity() {
    TW_IDENTITY app{};
    app.Version.MajorNum = 1;
    app.Version.Language = TWLG_USA;
    app.Version.Country = TWCY_USA;
    snprintf(app.Version.Info, sizeof app.Version.Info, "1.0");
    app.ProtocolMajor = 1;
    app.ProtocolMinor = 5;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    snprintf(app.Manufacturer, sizeof app.Manufacturer, "Lumo");
    snprintf(app.ProductFamily, sizeof app.ProductFamily, "Command line");
    snprintf(app.ProductName, sizeof app.ProductName, "twain-scan");
    return app;
}

TW_UINT16 ManagerCondition(TW_IDENTITY* app) {
    TW_STATUS status{};
    DSM_Entry(app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

int ListSources() {
    TW_IDENTITY app = MakeAppIdentity();
    void* parent = nullptr;
    if (DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
        fprintf(stderr, "twain-scan: cannot open the Data Source Manager (condition %u)\n",
                ManagerCondition(&app));
        return 1;
    }
    int count = 0;
    TW_IDENTITY source{};
    for (TW_UINT16 msg = MSG_GETFIRST;
         DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &source) == TWRC_SUCCESS;
         msg = MSG_GETNEXT) {
        printf("%s\n", source.ProductName);
        printf("  family:   %s\n", source.ProductFamily);
        printf("  maker:    %s\n", source.Manufacturer);
        printf("  version:  %u.%u (%s), language %u, country %u\n", source.Version.MajorNum,
               source.Version.MinorNum, source.Version.Info, source.Version.Language,
               source.Version.Country);
        printf("  protocol: %u.%u, groups 0x%x, id %u\n", source.ProtocolMajor,
               source.ProtocolMinor, unsigned(source.SupportedGroups), unsigned(source.Id));
        ++count;
    }
    if (count == 0) printf("no TWAIN sources found\n");
    DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    enum { kList = 1, kSourceDir, kHelp };
    static const option options[] = {
        {"list", no_argument, nullptr, kList},
        {"source-dir", required_argument, nullptr, kSourceDir},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    bool list = false;
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (opt) {
            case kList: list = true; break;
            case kSourceDir: setenv("LUMO_TWAIN_DIR", optarg, 1); break;
            case kHelp: Usage(stdout); return 0;
            default: Usage(stderr); return 2;
        }
    }
    if (optind < argc || !list) {
        Usage(stderr);
        return 2;
    }
    return ListSources();
}
