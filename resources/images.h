// The window's pictures, compiled in from resources/img/ by velmar_embed.
// Each file gives a byte array (the unchanged PNG, JPEG or GIF file) and its
// length; "0.png" becomes __0_png, "background.jpg" background_jpg.
#pragma once

// Every embedded picture, for code that needs to walk the whole set.
#define VELMAR_IMAGES(X) \
    /* full-window and large pictures */ \
    X(background_jpg) X(background_finish1_png) X(background_finish2_png) \
    X(copyright_png) X(notice_p1_png) X(notice_p2_png) X(notice_p3_png) \
    X(hint_app3_png) X(Download_png) \
    /* logos, titles and captions */ \
    X(applogo_png) X(kov_png) X(text_unuse_png) X(text_download_png) \
    X(text_use_png) X(text_bulletin_png) X(text_connecting_png) \
    X(text_analysis_png) X(loading_configuration_png) X(loading_text_down_png) \
    X(loading_text_down_end_png) X(loading_text_up_png) X(loading_text_up_end_png) \
    X(downlink_png) X(uplink_png) \
    /* progress bar and percent figures */ \
    X(zero_png) X(__10_png) X(__20_png) X(__30_png) X(__40_png) X(__50_png) \
    X(__60_png) X(__70_png) X(__80_png) X(__90_png) X(__100_png) \
    X(__0percent_png) X(__10percent_png) X(__20percent_png) X(__30percent_png) \
    X(__40percent_png) X(__50percent_png) X(__60percent_png) X(__70percent_png) \
    X(__80percent_png) X(__90percent_png) X(__100percent_png) \
    /* speed figures */ \
    X(__0_png) X(__1_png) X(__2_png) X(__3_png) X(__4_png) \
    X(__5_png) X(__6_png) X(__7_png) X(__8_png) X(__9_png) \
    X(point_png) X(dash_png) X(kbps_png) X(mbps_png) X(gbps_png) \
    /* count digits of the hint panel */ \
    X(hint_0_png) X(hint_1_png) X(hint_2_png) X(hint_3_png) X(hint_4_png) \
    X(hint_5_png) X(hint_6_png) X(hint_7_png) X(hint_8_png) X(hint_9_png) \
    /* animations */ \
    X(loading_gif) X(applogo_testing_gif) \
    /* buttons: normal, hover (_over) and pressed (_out) */ \
    X(button_c_png) X(button_c_over_png) X(button_c_out_png) \
    X(button_q_png) X(button_q_over_png) X(button_q_out_png) \
    X(button_p_png) X(button_p_over_png) X(button_p_out_png) \
    X(button_n_png) X(button_n_over_png) X(button_n_out_png) \
    X(button_d_png) X(button_d_over_png) X(button_d_out_png) \
    X(button_y_png) X(button_y_over_png) X(button_y_out_png) \
    X(button_rt_png) X(button_rt_over_png) \
    X(button_r_png) X(button_r_over_png) \
    X(button_t_png) X(button_t_over_png) \
    X(OpenCR_out_png)

#define VELMAR_DECLARE_IMAGE(name) \
    extern const unsigned char name[]; \
    extern const unsigned int name##_len;
VELMAR_IMAGES(VELMAR_DECLARE_IMAGE)
#undef VELMAR_DECLARE_IMAGE
