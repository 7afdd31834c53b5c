# The AWS client layer's readers of outside input and its SigV4 encoder.
foreach(target aws_ec2_reply_fuzz aws_query_reply_fuzz aws_imds_credentials_fuzz
               aws_date_time_fuzz aws_sigv4_encoder_fuzz)
  velantra_fuzz_target(${target} SOURCES ${target}.cc DEPS kavix_cloud_connectors_aws_sdk)
endforeach()
