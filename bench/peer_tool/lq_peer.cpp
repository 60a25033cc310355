// The peers' whole commands, for bench/peers.sh: read a picture, run one
// library routine at the settings the comparisons name, write PNG. Built only
// with -DLQ_BENCH_PEERS=ON; it never reaches a product.
//   lq_peer stylization|pencilSketch|oilPainting|roundtrip IN OUT
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>
#ifdef LQ_PEER_HAVE_XPHOTO
#include <opencv2/xphoto/oilpainting.hpp>
#endif

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lq_peer stylization|pencilSketch|oilPainting|roundtrip IN OUT\n");
    return 2;
  }
  const char* op = argv[1];
  cv::Mat in = cv::imread(argv[2], std::strcmp(op, "roundtrip") == 0 ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
  if (in.empty()) {
    std::fprintf(stderr, "lq_peer: cannot read %s\n", argv[2]);
    return 1;
  }
  cv::Mat out;
  if (std::strcmp(op, "roundtrip") == 0) {
    out = in;
  } else if (std::strcmp(op, "stylization") == 0) {
    cv::stylization(in, out);  // library defaults: sigma_s 60, sigma_r 0.45
  } else if (std::strcmp(op, "pencilSketch") == 0) {
    cv::Mat grey;
    cv::pencilSketch(in, grey, out);  // library defaults: 60, 0.07, 0.02
  } else if (std::strcmp(op, "oilPainting") == 0) {
#ifdef LQ_PEER_HAVE_XPHOTO
    cv::xphoto::oilPainting(in, out, 7, 1);
#else
    std::fprintf(stderr, "lq_peer: built without OpenCV's xphoto module\n");
    return 3;
#endif
  } else {
    std::fprintf(stderr, "lq_peer: unknown routine %s\n", op);
    return 2;
  }
  if (!cv::imwrite(argv[3], out)) {
    std::fprintf(stderr, "lq_peer: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
