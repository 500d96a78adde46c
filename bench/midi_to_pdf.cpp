// A MIDI file to a PDF file through the program's own roads, without a
// window: the file opened as the program opens it, the paper of a PDF
// printer (A4 without margins at 600 dpi) set as the page set-up sets it,
// and every bar of the score printed as the print command prints it. For
// the whole-process comparison of bench_layout's BM_MidiToPdf.
//
//   quor_midi_to_pdf <in.mid> <out.pdf>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Folders.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "notation/PrintJob.h"
#include "notation/PrintRun.h"
#include "shell/StartRoad.h"
#include "song/BarStructure.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quor_midi_to_pdf <in.mid> <out.pdf>\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("FONTCONFIG_FILE", (quor::GetProgramDir() / "fonts" / "fonts.conf").c_str(), 1);
  int code = 0;
  {
    QGuiApplication app(argc, argv);
    quor::NotationGraphicsInit();
    {
      std::string error;
      std::unique_ptr<quor::Museq_D> song = quor::OpenSongForWindow(argv[1], error);
      if (!song) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        code = 1;
      } else {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromLocal8Bit(argv[2]));
        printer.setResolution(600);
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        quor::SetSongPaper(*song, &printer);
        quor::TPrintJobSettings job;
        const quor::barheadtyp* last = song->LastUsedBar(true);
        job.FirstBar = 0;
        job.LastBar = last ? song->BarIndex(last) : 0;
        if (!quor::PrintSongPages(*song, printer, job, {})) {
          std::fprintf(stderr, "%s: the PDF printer could not be started\n", argv[2]);
          code = 1;
        }
      }
    }
    quor::NotationGraphicsDone();
  }
  return code;
}
